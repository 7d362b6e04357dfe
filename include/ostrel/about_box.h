// The about box: the form frmAbout with the package's title and version, laid out
// in twips, and the AboutBox routine that shows it.
#pragma once

#include "ostrel/package.h"
#include "ostrel/platform/dialog.h"

namespace ostrel {

// The image resource the about box's picture shows.
inline constexpr const char* kAboutLogoImage = "ostrel-logo";

// A fresh frmAbout: the layout, then its texts filled as the form loads: the
// caption ("About " + title), lblVersion (the version line), lblTitle (the title).
platform::FormModel MakeAboutForm(const PackageInfo& package = Package());

// Builds a fresh form and shows it modally with no owner; returns once it has been
// closed (OK, Enter or Esc). Failures of the dialogs go to the caller.
void AboutBox(platform::Dialogs& dialogs);

}  // namespace ostrel
