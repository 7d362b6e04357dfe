// The about box: the version line, frmAbout's layout and texts, and that every
// AboutBox call shows a freshly built form that OK, Enter or Esc closes.
#include "ostrel/about_box.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ostrel/headless/dialogs.h"

namespace ostrel {
namespace {

using platform::FormElement;

TEST(VersionLineTest, NumbersWithoutLeadingZeros) {
  struct Case {
    int major, minor, revision;
    const char* line;
  };
  // The parts differ in digit count so that padding or cutting would show: 2, 10, 100 must give
  // "Version 2.10.100", and a major of 0 is still printed, as in "Version 0.5.7".
  for (const Case& c : {Case{1, 0, 0, "Version 1.0.0"}, Case{10, 5, 12, "Version 10.5.12"},
                        Case{0, 5, 7, "Version 0.5.7"}, Case{2, 10, 100, "Version 2.10.100"}}) {
    EXPECT_EQ(VersionLine(c.major, c.minor, c.revision), c.line);
  }
  EXPECT_EQ(Package().title, "Ostrel");
  // The package's own numbers are spelled out here and again in the form tests below, so a version
  // change has to update those literals too.
  EXPECT_EQ(VersionLine(Package().major, Package().minor, Package().revision), "Version 1.0.0");
}

TEST(AboutFormTest, LayoutAndTexts) {
  const platform::FormModel form = MakeAboutForm();
  EXPECT_EQ(form.name, "frmAbout");
  EXPECT_EQ(form.caption, "About Ostrel");
  EXPECT_EQ(form.client_width, 5295);
  EXPECT_EQ(form.client_height, 1935);
  using Kind = FormElement::Kind;
  struct Expected {
    Kind kind;
    const char* name;
    int left, top, width, height;
    bool black;
  };
  // Rows stand in the order of form.elements, and the index checks after the loop rely on the same
  // order. The boxes fit the client area: the labels end at 1296 + 3888 = 5184 of 5295, the button
  // at 1440 + 345 = 1785 of 1935.
  const Expected expected[] = {
      {Kind::kPicture, "imgLogo", 120, 0, 996, 1188, false},
      {Kind::kLabel, "lblTitle", 1296, 240, 3888, 240, true},
      {Kind::kLabel, "lblVersion", 1296, 600, 3888, 228, false},
      {Kind::kLabel, "lblDescription", 1296, 960, 3888, 204, true},
      {Kind::kButton, "cmdOK", 4368, 1440, 780, 345, false},
  };
  // A wrong count ends the test here, before the loop and the fixed indexes could read past the
  // end.
  ASSERT_EQ(form.elements.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const FormElement& e = form.elements[i];
    const Expected& x = expected[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(e.kind, x.kind);
    EXPECT_EQ(e.name, x.name);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{e.left, e.top, e.width, e.height}),
              (std::array{x.left, x.top, x.width, x.height}));
    EXPECT_EQ(e.black_text, x.black);
    // The one button is both default and cancel, which lets Enter and Esc close the form through
    // it.
    EXPECT_EQ(e.is_default, e.kind == Kind::kButton);
    EXPECT_EQ(e.is_cancel, e.kind == Kind::kButton);
  }
  EXPECT_EQ(form.elements[0].text, kAboutLogoImage);
  EXPECT_EQ(form.elements[1].text, "Ostrel");
  EXPECT_EQ(form.elements[2].text, "Version 1.0.0");
  EXPECT_NE(form.elements[3].text.find("Copyright"), std::string::npos);
  EXPECT_EQ(form.elements[3].text.find('\n'), std::string::npos);
  EXPECT_EQ(form.elements[4].text, "OK");
}

TEST(AboutFormTest, TextsComeFromThePackage) {
  // Values unlike the package's own make a hard-coded title or version fail.
  const platform::FormModel form = MakeAboutForm({"Kestrel", 10, 5, 12});
  EXPECT_EQ(form.caption, "About Kestrel");
  EXPECT_EQ(form.elements[1].text, "Kestrel");
  EXPECT_EQ(form.elements[2].text, "Version 10.5.12");
}

TEST(AboutBoxTest, EachCallShowsAFreshFormThatEnterEscAndOkClose) {
  headless::HeadlessDialogs dialogs;
  // No close is set yet, so this call runs with the dialogs' initial setting.
  AboutBox(dialogs);
  dialogs.setClose(headless::HeadlessDialogs::Close::kEscape);
  AboutBox(dialogs);
  dialogs.setClose(headless::HeadlessDialogs::Close::kClick, "cmdOK");
  AboutBox(dialogs);
  ASSERT_EQ(dialogs.Shown().size(), 3u);
  // Esc is also recorded as cmdOK, since that is the cancel button.
  EXPECT_EQ(dialogs.ClosedBy(), (std::vector<std::string>{"cmdOK", "cmdOK", "cmdOK"}));
  for (const auto& form : dialogs.Shown()) {
    EXPECT_EQ(form.caption, "About Ostrel");
    EXPECT_EQ(form.elements[2].text, "Version 1.0.0");
  }
}

}  // namespace
}  // namespace ostrel
