// The toolbar's buttons and RefreshButtons: the eight buttons as made, and the
// table of button states with its failure rows, each case run twice with every
// button preset first on and then off, so that "unchanged" is told from a write.
#include <functional>

#include "fixture.h"

namespace ostrel::test {
namespace {

using ButtonsTest = ControlTest;

TEST_F(ButtonsTest, EightKeyedButtonsWithToolTipsAndPictures) {
  struct Expected {
    const char* key;
    const char* tip;
  };
  const Expected expected[] = {
      {"First", "First"}, {"Previous", "Previous"}, {"Next", "Next"}, {"Last", "Last"},
      {"Add", "Add"},     {"Delete", "Delete"},     {"Save", "Save"}, {"Undo", "Cancel changes"}};
  ASSERT_EQ(Tlb().Buttons().Count(), 8);
  // Toolbar positions count from 1 and the array from 0. The picture number equals the position,
  // so "Delete", the sixth button, shows picture 6.
  for (int i = 1; i <= 8; ++i) {
    platform::ButtonPtr b = Tlb().Buttons().ItemAt(i);
    EXPECT_EQ(b->Key(), expected[i - 1].key);
    EXPECT_EQ(b->ToolTipText(), expected[i - 1].tip);
    EXPECT_EQ(b->Image(), i);
    EXPECT_TRUE(b->Enabled());
  }
  EXPECT_EQ(Bar().ToolbarImages().count, 8);
  EXPECT_EQ(Bar().ToolbarImages().mask_color, 0xC0C0C0u);
}

// Expected state per button: '1' on, '0' off, 'u' unchanged, '-' removed.
struct Case {
  const char* name;
  const char* source;
  std::function<void(ControlTest&)> arrange;
  const char* expected;  // First, Previous, Next, Last, Delete
};

class RefreshButtonsTest : public ControlTest {
 protected:
  // Sets the five buttons that the table describes. Add, Save and Undo are left out, so the check
  // at the end of each run can show that they stay on.
  void Preset(bool on) {
    for (const char* key : {"First", "Previous", "Next", "Last", "Delete"}) {
      try {
        Tlb().Buttons().Item(key)->setEnabled(on);
      } catch (const Error&) {
        // a button the case removed
      }
    }
  }
  // Calls the bar's move notification directly, so the buttons are refreshed without moving the
  // recordset. Without a recordset the pointer passed is null, which the "no recordset" case
  // relies on.
  void Notify() {
    std::int32_t status = adStatusOK;
    Bar().MoveComplete(adRsnMove, nullptr, status, Bar().Recordset().get());
  }
};

TEST_F(RefreshButtonsTest, TableOfStates) {
  // Adding through the Add button turns all five off, while the host's own AddNew gives "11000",
  // the same as standing after the last row.
  const std::vector<Case> cases = {
      {"no rows", "empty", [](ControlTest&) {}, "00000"},
      {"before the first row", "people", [](ControlTest& t) { t.RS().MovePrevious(); }, "00uu0"},
      {"after the last row", "people",
       [](ControlTest& t) {
         // MoveNext from the last row steps past the end, where going back is still possible.
         t.RS().MoveLast();
         t.RS().MoveNext();
       },
       "11000"},
      {"adding", "people", [](ControlTest& t) { t.Click("Add"); }, "00000"},
      {"first of several", "people", [](ControlTest&) {}, "00111"},
      {"middle row", "people", [](ControlTest& t) { t.RS().MoveNext(); }, "11111"},
      {"last row", "people", [](ControlTest& t) { t.RS().MoveLast(); }, "11001"},
      {"only row", "single", [](ControlTest&) {}, "00001"},
      {"host's own AddNew", "people", [](ControlTest& t) { t.RS().AddNew(); }, "11000"},
      {"no recordset", "people", [](ControlTest& t) { t.Bar().setSourceRecordset(nullptr); },
       "00000"},
      {"host removed Next", "people",
       [](ControlTest& t) {
         // On the middle row all five would be on, so "11-11" shows that the missing button does
         // not keep the ones after it from being set.
         t.RS().MoveNext();
         t.Bar().Toolbar().Buttons().Remove("Next");
       },
       "11-11"},
  };
  const char* keys[] = {"First", "Previous", "Next", "Last", "Delete"};
  for (const Case& c : cases) {
    for (bool preset : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (preset ? " (preset on)" : " (preset off)"));
      Host().Unbind(&consumer_);
      Make();
      Open(UpdateTypeBatch, c.source);
      c.arrange(*this);
      // The preset must follow arrange, whose clicks and moves refresh the buttons themselves and
      // would overwrite it.
      Preset(preset);
      Notify();
      for (int i = 0; i < 5; ++i) {
        char want = c.expected[i];
        if (want == '-') {
          EXPECT_THROW(Tlb().Buttons().Item(keys[i]), Error);
          continue;
        }
        // For "00uu0" Next must read on in the first run and off in the second; code that always
        // wrote one value would fail one of them.
        bool expected = want == 'u' ? preset : want == '1';
        EXPECT_EQ(ButtonOn(keys[i]), expected) << keys[i];
      }
      for (const char* key : {"Add", "Save", "Undo"})
        EXPECT_TRUE(ButtonOn(key)) << key;
    }
  }
}

TEST_F(RefreshButtonsTest, MoveNotificationEndsARefusalEvenAfterAFailedMove) {
  Open();
  answers_["BeforeUpdate"] = adStatusCancel;
  EXPECT_THROW(RS().setValue(kName, Variant("Zed")), Error);
  EXPECT_TRUE(Peer().ChangeRefused());  // a refused update refuses what follows
  RS().MovePrevious();                  // to BOF
  EXPECT_FALSE(Peer().ChangeRefused());
  std::int32_t status = adStatusOK;
  // Calling the notification directly brings the refusal back while the recordset stays before the
  // first row, so the MovePrevious that follows has nowhere to go and throws.
  Bar().WillChangeRecord(adRsnUpdate, 1, status, Bar().Recordset().get());
  ASSERT_TRUE(Peer().ChangeRefused());
  EXPECT_THROW(RS().MovePrevious(), Error);  // a failed move notifies too
  EXPECT_FALSE(Peer().ChangeRefused());
  EXPECT_FALSE(Peer().SuppressEvents());
}

}  // namespace
}  // namespace ostrel::test
