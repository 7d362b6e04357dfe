// Entry point of the Qt tests: one QApplication for all of them. The tests run on
// the offscreen platform (CTest sets QT_QPA_PLATFORM; a plain run defaults to it too,
// so that listing the tests works without a display).
#include <gtest/gtest.h>

#include <QApplication>

#include "qt_test_support.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ostrel::qt::test::FailOnUnexpectedModals();
  return RUN_ALL_TESTS();
}
