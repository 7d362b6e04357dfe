// The about box on Qt: the shell's frmAbout built as a QDialog, closed by Esc and by
// Enter, and a screenshot of it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ostrel/about_box.h"
#include "ostrel/qt/qt_dialogs.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

TEST(QtAboutBox, ShowsTitleAndVersionAndClosesOnEscAndOnEnter) {
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    QString title, version, caption;
    test::ModalWatcher watcher([&](QWidget* modal) {
      caption = modal->windowTitle();
      title = modal->findChild<QLabel*>("lblTitle")->text();
      version = modal->findChild<QLabel*>("lblVersion")->text();
      if (key == Qt::Key_Escape) test::SaveScreenshot(modal, "about_box");
      QTest::keyClick(modal, key);
    });
    QtDialogs dialogs;
    AboutBox(dialogs);  // returns only once the box is closed
    EXPECT_EQ(watcher.seen(), 1) << key;
    EXPECT_EQ(caption, "About Ostrel");
    EXPECT_EQ(title, "Ostrel");
    EXPECT_EQ(version, "Version 1.0.0");
  }
}

TEST(QtAboutBox, LayoutFollowsTheFormInPixels) {
  std::unique_ptr<QDialog> dialog = QtDialogs::Build(MakeAboutForm());
  EXPECT_EQ(dialog->size(), QSize(353, 129));  // 5295 x 1935 twips at 96 DPI
  EXPECT_EQ(dialog->findChild<QPushButton*>("cmdOK")->geometry(), QRect(291, 96, 52, 23));
  EXPECT_EQ(dialog->findChild<QWidget*>("imgLogo")->geometry(), QRect(8, 0, 66, 79));
}

}  // namespace
}  // namespace ostrel::qt
