// The Qt toolbar and its image list: real mouse clicks, keyed buttons, enabled
// states, the click hook, twips geometry, and the pictures' pixels at 1x and 2x.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

#include "ostrel/error.h"
#include "ostrel/qt/qt_toolbar.h"
#include "qt_test_support.h"
#include "toolbar_images.h"

namespace ostrel::qt {
namespace {

// Drives a QtToolbar with simulated mouse clicks and checks what its handlers receive. The fixture
// builds eight keyed buttons from this array on a shown host window, and its click handler appends
// each key to clicks, which tests then compare. Some tests replace that handler or put a hook
// before it. The last test needs no toolbar: it renders the pictures and inspects their pixels.
// The order here matters, as positions and picture numbers in the tests follow from it.
const char* const kKeys[] = {"First", "Previous", "Next", "Last", "Add", "Delete", "Save", "Undo"};

class QtToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(220, 30);
    // Picture numbers start at 1, so "Save" at index 6 gets picture 7.
    for (int i = 0; i < 8; ++i)
      bar.Buttons().Add(kKeys[i], kKeys[i], i + 1);
    bar.setButtonClick([this](platform::Button& b) { clicks.push_back(b.Key()); });
    // Sizes are in twips, 15 to a pixel: 3300 by 450 fills the 220 by 30 host.
    bar.Move(0, 0, 220 * 15, 30 * 15);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  void Click(const char* key) {
    QWidget* button = bar.widget()->widgetForAction(bar.action(key));
    // A fatal assertion leaves only this helper, so the test that called it goes on.
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->isVisible()) << key << " does not fit the bar";
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Declared before bar, which takes its address: members are built in this order and destroyed in
  // reverse, so host outlives bar.
  QWidget host;
  QtToolbar bar{&host};
  std::vector<std::string> clicks;
};

TEST_F(QtToolbarTest, MouseClickOnEachButtonHandsOverThatButton) {
  for (const char* key : kKeys)
    Click(key);
  EXPECT_EQ(clicks, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)));
  EXPECT_EQ(bar.Buttons().Count(), 8);
  EXPECT_EQ(bar.Buttons().ItemAt(3)->Key(), "Next");
  EXPECT_EQ(bar.Buttons().Item("Save")->Image(), 7);
  EXPECT_EQ(bar.action("Undo")->toolTip(), "Undo");
  test::SaveScreenshot(&host, "toolbar_plain");
}

TEST_F(QtToolbarTest, DisabledButtonOrToolbarDeliversNoClick) {
  bar.Buttons().Item("Next")->setEnabled(false);
  Click("Next");
  Click("Last");
  EXPECT_EQ(clicks, std::vector<std::string>{"Last"});
  EXPECT_FALSE(bar.Buttons().Item("Next")->Enabled());

  bar.setEnabled(false);
  EXPECT_FALSE(bar.Enabled());
  EXPECT_TRUE(bar.Buttons().Item("Last")->Enabled());  // its own state is kept
  Click("Last");
  EXPECT_EQ(clicks.size(), 1u);
  bar.setEnabled(true);
  Click("Last");
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(QtToolbarTest, KeysAreUniqueAndMissingKeysFail) {
  auto expect_error = [](int number, auto&& fn) {
    try {
      fn();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), number) << e.Description();
    }
  };
  expect_error(kErrInvalidArgument, [&] { bar.Buttons().Add("Next", "again", 3); });
  expect_error(kErrInvalidArgument, [&] { bar.Buttons().Add("Ninth", "bad picture", 9); });
  // Keys are case-sensitive: "next" does not find "Next".
  expect_error(kErrItemNotFound, [&] { bar.Buttons().Item("next"); });
  expect_error(kErrItemNotFound, [&] { bar.Buttons().ItemAt(9); });

  platform::ButtonPtr next = bar.Buttons().Item("Next");
  bar.Buttons().Remove("Next");
  EXPECT_EQ(bar.Buttons().Count(), 7);
  expect_error(kErrItemNotFound, [&] { bar.Buttons().Item("Next"); });
  expect_error(kErrItemNotFound, [&] { next->setEnabled(true); });  // a held, removed button
  expect_error(kErrItemNotFound, [&] { bar.Buttons().Remove("Next"); });
  // Positions close up after a removal: "Last" moves from 4 to 3.
  EXPECT_EQ(bar.Buttons().ItemAt(3)->Key(), "Last");
}

TEST_F(QtToolbarTest, HandlerMayRemoveTheClickedButton) {
  // Reads the key after the removal, so the button passed in must stay usable until the handler
  // returns.
  bar.setButtonClick([this](platform::Button& b) {
    bar.Buttons().Remove(b.Key());
    clicks.push_back(b.Key());
  });
  Click("Add");
  QTest::qWait(1);
  EXPECT_EQ(clicks, std::vector<std::string>{"Add"});
  EXPECT_EQ(bar.Buttons().Count(), 7);
}

TEST_F(QtToolbarTest, BeforeClickHookRunsFirstAndCanDropTheClick) {
  bool allow = false;
  std::vector<std::string> order;
  bar.setBeforeClick([&](platform::Button& button) {
    // Recorded before the answer is given, so a dropped click still shows in order.
    order.push_back("hook " + button.Key());
    return allow;
  });
  Click("First");
  EXPECT_TRUE(clicks.empty());
  allow = true;
  Click("First");
  EXPECT_EQ(clicks, std::vector<std::string>{"First"});
  EXPECT_EQ(order, (std::vector<std::string>{"hook First", "hook First"}));
}

TEST_F(QtToolbarTest, MoveTakesTwipsAtFifteenPerPixel) {
  // The numbers below hold at 96 dots per inch: 1440 twips to the inch / 96 = 15 per pixel, so 150
  // becomes x = 10.
  ASSERT_EQ(host.logicalDpiX(), 96);
  bar.Move(150, 0, 3300, 450);
  EXPECT_EQ(bar.widget()->geometry(), QRect(10, 0, 220, 30));
}

TEST(ToolbarImages, BlackGlyphsOnTransparentGroundAtEveryPixelRatio) {
  for (int dpr : {1, 2, 3}) {
    for (int n = 1; n <= ToolbarImages::kCount; ++n) {
      QImage image = ToolbarImages::Picture(n).pixmap(QSize(20, 20), dpr).toImage();
      ASSERT_EQ(image.size(), QSize(20 * dpr, 20 * dpr)) << n;
      int black = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          QColor c = image.pixelColor(x, y);
          // Fully transparent pixels show no colour, so theirs is not checked.
          if (c.alpha() == 0) continue;
          EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue() && c.red() < 20)
              << "picture " << n << " has a non-black pixel at " << x << "," << y;
          if (c.alpha() == 255) ++black;
        }
      }
      // The bound grows with the area: more than 12 opaque pixels at ratio 1, 48 at 2, 108 at 3.
      EXPECT_GT(black, 12 * dpr * dpr) << "picture " << n;
      EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "picture " << n;
    }
  }
}

}  // namespace
}  // namespace ostrel::qt
