// The Qt tests' own safety net: a test that meets a modal window it did not expect
// fails at once with the window's text, instead of waiting in the window until the
// suite's timeout. Checked by running such a test in a child process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>

#include "qt_test_support.h"

namespace ostrel::qt::test {
namespace {

// Run only by the test below, in its child process.
TEST(TestSupport, DISABLED_MeetsAMessageBoxNobodyExpects) {
  QMessageBox::information(nullptr, "Ostrel", "Nobody closes this box.");
}

TEST(TestSupport, AnUnexpectedMessageBoxFailsTheTestAtOnce) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests",
               "--gtest_filter=TestSupport.DISABLED_MeetsAMessageBoxNobodyExpects"});
  ASSERT_TRUE(child.waitForFinished(30000)) << "the child waits in the message box";
  QString output = QString::fromUtf8(child.readAll());
  EXPECT_NE(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("unexpected modal window \"Ostrel\": Nobody closes this box."))
      << output.toStdString();
}

}  // namespace
}  // namespace ostrel::qt::test
