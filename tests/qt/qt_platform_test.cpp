// The rest of the Qt platform: one-shot timers, the container's size and cursor,
// the message box, dialog forms and the QSettings property bag.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "ostrel/error.h"
#include "ostrel/qt/qt_container.h"
#include "ostrel/qt/qt_dialogs.h"
#include "ostrel/qt/settings_property_bag.h"
#include "qt_test_support.h"
#include "qt_timer.h"

namespace ostrel::qt {
namespace {

TEST(QtTimer, ArmedTwiceRunsOnceAfterTheCallerReturned) {
  QtTimer timer;
  int runs = 0;
  timer.setInterval(1);
  // The handler switches the timer off itself; a timer left enabled would run again.
  timer.setHandler([&] {
    timer.setEnabled(false);
    ++runs;
  });
  timer.setEnabled(true);
  // Arming an armed timer must not add a second run.
  timer.setEnabled(true);
  EXPECT_EQ(runs, 0);  // never inside the arming call stack
  EXPECT_TRUE(test::WaitFor([&] { return runs > 0; }));
  // Twenty times the interval, so an unwanted second run would show in the count.
  QTest::qWait(20);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.Enabled());

  timer.setEnabled(true);  // armed again after its run: runs again
  EXPECT_TRUE(test::WaitFor([&] { return runs == 2; }));
}

TEST(QtTimer, DisarmedBeforeItIsDueNeverRunsAndAHandlerFailureIsContained) {
  QtTimer timer;
  int runs = 0;
  timer.setInterval(5);
  timer.setHandler([&] { ++runs; });
  timer.setEnabled(true);
  timer.setEnabled(false);
  // Well past the 5 ms interval: a run that was not called off would have happened by now.
  QTest::qWait(30);
  EXPECT_EQ(runs, 0);

  // Exceptions must not pass through Qt's event loop, so the timer has to catch this one and show
  // it. Disarming before the throw keeps it to one run and one message.
  timer.setHandler([&] {
    timer.setEnabled(false);
    ++runs;
    throw Error(kErrGeneric, "handler failed");
  });
  test::ModalWatcher watcher(test::PressEscape);
  timer.setEnabled(true);
  EXPECT_TRUE(test::WaitFor([&] { return watcher.seen() == 1 && runs == 1; }));
}

TEST(QtTimer, LeftEnabledByItsHandlerItRunsAgainAndMayBeDestroyedThere) {
  auto timer = std::make_unique<QtTimer>();
  int runs = 0;
  timer->setInterval(1);
  timer->setHandler([&] {
    // The third run destroys the timer from inside its own handler, so the timer must not touch
    // its members once the handler returns. The count lives outside the timer and stays readable.
    if (++runs == 3) timer.reset();
  });
  timer->setEnabled(true);
  EXPECT_TRUE(test::WaitFor([&] { return runs == 3; }));
  QTest::qWait(10);
  EXPECT_EQ(runs, 3);
}

TEST(QtContainer, SizeInTwipsAndTheHourglassCursor) {
  QWidget host;
  host.resize(220, 32);
  QtContainer container(&host);
  // The sizes below hold at 96 dpi only: an inch has 1440 twips, so a pixel is 15 of them, and 220
  // x 32 pixels become 3300 x 480.
  ASSERT_EQ(host.logicalDpiX(), 96);
  EXPECT_DOUBLE_EQ(container.ScaleWidth(), 3300);
  EXPECT_DOUBLE_EQ(container.ScaleHeight(), 480);

  // The container hands back the number it was given and also changes the host's cursor: 11 gives
  // the busy cursor, 0 the arrow again.
  container.setMousePointer(11);
  EXPECT_EQ(container.MousePointer(), 11);
  EXPECT_EQ(host.cursor().shape(), Qt::BusyCursor);
  container.setMousePointer(0);
  EXPECT_EQ(container.MousePointer(), 0);
  EXPECT_EQ(host.cursor().shape(), Qt::ArrowCursor);
}

TEST(QtMessageBox, OneOkButtonNoIconAndTheGivenTitle) {
  QString text, title;
  int buttons = 0;
  // Starts with a value the test does not expect, like the button count of 0, so the checks fail
  // if the callback never runs.
  QMessageBox::Icon icon = QMessageBox::Critical;
  test::ModalWatcher watcher([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    QTest::keyClick(box, Qt::Key_Return);
  });
  // Show returns only after the box is closed, so what the callback stored can be checked right
  // away.
  QtMessageBox().Show("Cannot open the file.", "Ostrel");
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_EQ(text, "Cannot open the file.");
  EXPECT_EQ(title, "Ostrel");
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(buttons, 1);
}

// Positions and sizes are in twips; an element gives left, top, width and height in that order.
platform::FormModel SampleForm() {
  using K = platform::FormElement::Kind;
  platform::FormModel form{"frmSample", "About Sample", 5295, 1935, {}};
  form.elements.push_back({K::kPicture, "imgLogo", 120, 0, 996, 1188, "logo"});
  form.elements.push_back({K::kLabel, "lblTitle", 1296, 240, 3888, 240, "Sample", true});
  form.elements.push_back({K::kButton, "cmdOK", 4368, 1440, 780, 345, "OK", false, true, true});
  return form;
}

TEST(QtDialogs, FormLaidOutInPixelsWithFixedSizeAndNoExtraButtons) {
  std::unique_ptr<QDialog> dialog = QtDialogs::Build(SampleForm());
  EXPECT_EQ(dialog->windowTitle(), "About Sample");
  // At 15 twips to the pixel, 5295 / 15 = 353 and 1935 / 15 = 129.
  EXPECT_EQ(dialog->size(), QSize(353, 129));
  // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  Qt::WindowFlags flags = dialog->windowFlags();
  for (Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                              Qt::WindowContextHelpButtonHint, Qt::WindowCloseButtonHint})
    EXPECT_FALSE(flags.testFlag(hint)) << hint;
  auto* ok = dialog->findChild<QPushButton*>("cmdOK");
  ASSERT_NE(ok, nullptr);
  // Fractions of a pixel are dropped: 4368 / 15 = 291.2 becomes 291, and the logo's width 996 / 15
  // = 66.4 becomes 66.
  EXPECT_EQ(ok->geometry(), QRect(291, 96, 52, 23));
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(dialog->findChild<QWidget*>("imgLogo")->geometry(), QRect(8, 0, 66, 79));
  EXPECT_EQ(dialog->findChild<QLabel*>("lblTitle")->text(), "Sample");
}

TEST(QtDialogs, EnterAndEscCloseTheFormLikeOk) {
  // Qt tells the main Return key from Enter on the keypad, so both are tried besides Esc.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    // A new watcher in each round starts its count at 0. It must exist before ShowModal, which
    // returns only once the key has closed the form.
    test::ModalWatcher watcher([key](QWidget* modal) { QTest::keyClick(modal, key); });
    QtDialogs().ShowModal(SampleForm());
    EXPECT_EQ(watcher.seen(), 1) << key;
    EXPECT_EQ(watcher.lastTitle(), "About Sample");
  }
}

// GoogleTest builds a new fixture for each test, so each has its own directory, removed
// afterwards, and no values carry over.
class SettingsPropertyBagTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("bar.ini"); }
};

TEST_F(SettingsPropertyBagTest, ValuesSurviveAFileRoundTripInTheirTypes) {
  {
    // The inner block ends this QSettings, whose destructor writes unsaved values to the file,
    // before a second one opens the same path.
    QSettings settings(path(), QSettings::IniFormat);
    SettingsPropertyBag bag(settings, "Ostrel1");
    bag.WriteProperty("Server", Variant(""));
    bag.WriteProperty("Connect", Variant("sqlite:/tmp/x.db"));
    bag.WriteProperty("Enabled", Variant(false));
    bag.WriteProperty("UpdateType", Variant(std::int64_t{1}));
  }
  QSettings settings(path(), QSettings::IniFormat);
  SettingsPropertyBag bag(settings, "Ostrel1");
  EXPECT_EQ(bag.ReadProperty("Server", Variant("")), Variant(""));
  EXPECT_EQ(bag.ReadProperty("Connect", Variant("")), Variant("sqlite:/tmp/x.db"));
  // The default differs from the stored value, so falling back to it would fail. The result must
  // also be a boolean again, although an INI file holds only text.
  EXPECT_EQ(bag.ReadProperty("Enabled", Variant(true)), Variant(false));
  EXPECT_EQ(bag.ReadProperty("UpdateType", Variant(std::int64_t{0})), Variant(std::int64_t{1}));
  EXPECT_EQ(bag.ReadProperty("FetchMetaData", Variant(false)), Variant(false));  // absent
}

TEST_F(SettingsPropertyBagTest, DefaultValuesAreSkippedAndBadValuesNamed) {
  QSettings settings(path(), QSettings::IniFormat);
  // Without a section name the keys sit at the top level, where contains and setValue below
  // address them directly.
  SettingsPropertyBag bag(settings);
  bag.WriteProperty("Enabled", Variant(false), Variant(true));
  // Writing the default must also remove the false stored just before; if it were merely skipped,
  // the next load would bring the old value back.
  bag.WriteProperty("Enabled", Variant(true), Variant(true));
  EXPECT_FALSE(settings.contains("Enabled"));

  // Stored past the bag: text that cannot become the integer that the default asks for.
  settings.setValue("UpdateType", "often");
  try {
    bag.ReadProperty("UpdateType", Variant(std::int64_t{0}));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrSettings);
    // The message has to name the setting, so the user knows which entry to correct.
    EXPECT_NE(e.Description().find("UpdateType"), std::string::npos) << e.Description();
  }
}

}  // namespace
}  // namespace ostrel::qt
