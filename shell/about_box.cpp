// The about box: frmAbout's layout in twips, its load step and the modal show.
#include "ostrel/about_box.h"

#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

namespace {

using platform::FormElement;
using platform::FormModel;

// Builds the about box as a plain form description and shows it modally. Layout lays down the
// fixed elements, then Load fills in the caption, version and title from the package information,
// finding the labels by name. The finished form goes to the platform's dialogs, which alone deal
// with the screen.
constexpr const char* kCopyright = "Copyright \xC2\xA9 2026 The Ostrel developers";

FormElement Element(FormElement::Kind kind, std::string name, int left, int top, int width,
                    int height) {
  FormElement e;
  e.kind = kind;
  e.name = std::move(name);
  e.left = left;
  e.top = top;
  e.width = width;
  e.height = height;
  return e;
}

// Each back() line sets the element pushed just before it, so the two must stay together. The
// labels start at 1296, right of the logo's edge at 120 + 996 = 1116, and the button ends at 4368
// + 780 = 5148 of 5295.
FormModel Layout() {
  using Kind = FormElement::Kind;
  FormModel form;
  form.name = "frmAbout";
  form.client_width = 5295;
  form.client_height = 1935;
  form.elements.push_back(Element(Kind::kPicture, "imgLogo", 120, 0, 996, 1188));
  form.elements.back().text = kAboutLogoImage;
  form.elements.push_back(Element(Kind::kLabel, "lblTitle", 1296, 240, 3888, 240));
  form.elements.back().black_text = true;
  form.elements.push_back(Element(Kind::kLabel, "lblVersion", 1296, 600, 3888, 228));
  form.elements.push_back(Element(Kind::kLabel, "lblDescription", 1296, 960, 3888, 204));
  form.elements.back().black_text = true;
  form.elements.back().text = kCopyright;
  form.elements.push_back(Element(Kind::kButton, "cmdOK", 4368, 1440, 780, 345));
  form.elements.back().text = "OK";
  form.elements.back().is_default = true;
  form.elements.back().is_cancel = true;
  return form;
}

void SetText(FormModel& form, std::string_view name, const std::string& text) {
  // A name that matches nothing is passed over silently, so a label renamed in Layout has to be
  // renamed in Load too.
  for (FormElement& e : form.elements) {
    if (e.name == name) e.text = text;
  }
}

// The form's load step, in its fixed order: caption, version line, title.
void Load(FormModel& form, const PackageInfo& package) {
  form.caption = "About " + package.title;
  SetText(form, "lblVersion", VersionLine(package.major, package.minor, package.revision));
  SetText(form, "lblTitle", package.title);
}

}  // namespace

FormModel MakeAboutForm(const PackageInfo& package) {
  FormModel form = Layout();
  Load(form, package);
  return form;
}

void AboutBox(platform::Dialogs& dialogs) {
  const FormModel form = MakeAboutForm();
  dialogs.ShowModal(form);
}

}  // namespace ostrel
