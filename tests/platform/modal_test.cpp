// The headless message box and dialogs: what was shown is kept for the host, and a
// dialog closes only through a button that the chosen key or click reaches.
#include <gtest/gtest.h>

#include "ostrel/error.h"
#include "ostrel/headless/dialogs.h"
#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/message_box.h"

namespace ostrel::headless {
namespace {

// The caption check runs inside the callback, so it covers both messages, while the texts are read
// back from the record afterwards.
TEST(MessageBoxTest, RecordsTextsAndRunsTheAnswerWhileOpen) {
  HeadlessMessageBox box;
  int seen_while_open = 0;
  box.setOnShow([&](const ShownMessage& m) {
    EXPECT_EQ(m.caption, "Ostrel");
    // Each Show overwrites this value, so the 2 expected below is the count during the second
    // call. It holds only if a message is recorded before the callback runs.
    seen_while_open = box.Count();
  });
  box.Show("5000: cannot reach the server", "Ostrel");
  box.Show("second", "Ostrel");
  EXPECT_EQ(seen_while_open, 2);
  ASSERT_EQ(box.Count(), 2);
  EXPECT_EQ(box.Shown()[0].text, "5000: cannot reach the server");
  EXPECT_EQ(box.LastText(), "second");
}

// Builds a form with a label and one button. The two flags decide whether Enter (default) or Esc
// (cancel) has a button to reach; with both false, only a click by name can close the form.
platform::FormModel OkForm(bool is_default, bool is_cancel) {
  platform::FormElement ok;
  ok.kind = platform::FormElement::Kind::kButton;
  ok.name = "cmdOK";
  ok.is_default = is_default;
  ok.is_cancel = is_cancel;
  platform::FormElement label;
  label.name = "lblTitle";
  return {"frmTest", "Test", 100, 100, {label, ok}};
}

TEST(DialogsTest, EnterEscAndClickCloseThroughTheRightButton) {
  HeadlessDialogs dialogs;
  dialogs.ShowModal(OkForm(true, true));
  dialogs.setClose(HeadlessDialogs::Close::kEscape);
  dialogs.ShowModal(OkForm(true, true));
  dialogs.setClose(HeadlessDialogs::Close::kClick, "cmdOK");
  // Neither flag is set here, so cmdOK can be reached only through the name given to setClose.
  dialogs.ShowModal(OkForm(false, false));
  EXPECT_EQ(dialogs.ClosedBy(), (std::vector<std::string>{"cmdOK", "cmdOK", "cmdOK"}));
  ASSERT_EQ(dialogs.Shown().size(), 3u);
  EXPECT_EQ(dialogs.Shown()[0].name, "frmTest");
}

TEST(DialogsTest, AFormTheKeyCannotCloseFailsInsteadOfHanging) {
  HeadlessDialogs dialogs;
  for (auto how : {HeadlessDialogs::Close::kEnter, HeadlessDialogs::Close::kEscape,
                   HeadlessDialogs::Close::kClick}) {
    dialogs.setClose(how, "lblTitle");  // a label is no button
    EXPECT_THROW(dialogs.ShowModal(OkForm(false, false)), Error);
  }
  // A dialog that could not be closed leaves no record, so Shown holds just the forms that were
  // closed by a button.
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST(HeadlessPlatformTest, BundlesOneOfEachServiceAndFreshToolbars) {
  HeadlessPlatform platform;
  platform::Platform& base = platform;
  auto bar = base.CreateToolbar();
  EXPECT_EQ(bar->Buttons().Count(), 0);
  EXPECT_TRUE(bar->Enabled());
  EXPECT_NE(dynamic_cast<HeadlessToolbar*>(bar.get()), nullptr);
  auto timer = base.CreateTimer();
  EXPECT_FALSE(timer->Enabled());
  timer->setEnabled(true);
  // The timer came from the base interface, yet it is counted by the loop that the concrete
  // platform exposes, so a test can drive timers made by code that knows only platform::Platform.
  EXPECT_EQ(platform.Loop().ArmedCount(), 1);
  EXPECT_EQ(&base.Container(), &platform.Container());
  base.MessageBox().Show("x", "Ostrel");
  EXPECT_EQ(platform.MessageBox().Count(), 1);
}

}  // namespace
}  // namespace ostrel::headless
