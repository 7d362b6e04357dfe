// The headless toolbar: keyed buttons the host adds and removes, clicks that only
// enabled buttons of an enabled toolbar deliver, and the recorded moves.
#include "ostrel/headless/toolbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/error.h"

namespace ostrel::headless {
namespace {

// Starts every test with three enabled buttons in a known order and a handler that notes the key
// of each delivered click.
class ToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"First", "Next", "Last"})
      bar.Buttons().Add(key, key, 1);
    bar.setButtonClick([this](platform::Button& b) { clicks.push_back(b.Key()); });
  }
  HeadlessToolbar bar;
  std::vector<std::string> clicks;
};

TEST_F(ToolbarTest, MissingKeyFailsWithItemNotFound) {
  bar.Buttons().Remove("Next");
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // four closures would have four different types and the braced list could not be deduced.
  for (auto call : {+[](HeadlessToolbar& t) { t.Buttons().Item("Next"); },
                    +[](HeadlessToolbar& t) { t.Buttons().Remove("Next"); },
                    +[](HeadlessToolbar& t) { t.Click("Next"); },
                    +[](HeadlessToolbar& t) { t.Buttons().ItemAt(3); }}) {
    try {
      call(bar);
      ADD_FAILURE() << "expected kErrItemNotFound";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrItemNotFound) << e.what();
    }
  }
  EXPECT_EQ(bar.Buttons().Count(), 2);
  // Positions count from 1 and close up after a removal: with Next gone, Last moves from 3 to 2,
  // which is why ItemAt(3) failed above.
  EXPECT_EQ(bar.Buttons().ItemAt(2)->Key(), "Last");
}

TEST_F(ToolbarTest, AddKeepsOrderAndRefusesADuplicateKey) {
  auto add = bar.Buttons().Add("Add", "Add a row", 5);
  EXPECT_EQ(bar.Buttons().Count(), 4);
  EXPECT_EQ(bar.Buttons().ItemAt(4), add);
  EXPECT_EQ(bar.Buttons().Item("Add")->ToolTipText(), "Add a row");
  EXPECT_EQ(add->Image(), 5);
  EXPECT_TRUE(add->Enabled());
  try {
    bar.Buttons().Add("First", "again", 1);
    FAIL() << "expected kErrInvalidArgument";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrInvalidArgument);
  }
}

TEST_F(ToolbarTest, DisabledButtonOrToolbarDeliversNoClick) {
  EXPECT_TRUE(bar.Click("First"));
  bar.Buttons().Item("Next")->setEnabled(false);
  EXPECT_FALSE(bar.Click("Next"));
  // The toolbar's own switch comes on top of those of the buttons. First is still enabled but gets
  // no click, and Last works again once the toolbar is back on, with no button touched.
  bar.setEnabled(false);
  EXPECT_FALSE(bar.Click("First"));
  bar.setEnabled(true);
  EXPECT_TRUE(bar.Click("Last"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"First", "Last"}));
}

TEST_F(ToolbarTest, HandlerMayRemoveTheClickedButton) {
  bar.setButtonClick([this](platform::Button& b) {
    bar.Buttons().Remove(b.Key());
    clicks.push_back(b.Key());  // the button lives until the click returns
  });
  EXPECT_TRUE(bar.Click("Next"));
  EXPECT_EQ(clicks, std::vector<std::string>{"Next"});
  // The removal took effect during the click, although the button object itself outlived it.
  EXPECT_EQ(bar.Buttons().Count(), 2);
}

TEST_F(ToolbarTest, MovesAreRecorded) {
  EXPECT_EQ(bar.Place(), ToolbarPlace{});
  bar.Move(0, 0, 3300, 480);
  bar.Move(0, 0, 6000, 600);
  ASSERT_EQ(bar.Moves().size(), 2u);
  EXPECT_EQ(bar.Moves()[0], (ToolbarPlace{0, 0, 3300, 480}));
  // Place gives the latest move, while Moves keeps the whole sequence.
  EXPECT_EQ(bar.Place(), (ToolbarPlace{0, 0, 6000, 600}));
}

}  // namespace
}  // namespace ostrel::headless
