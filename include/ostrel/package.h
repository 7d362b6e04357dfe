// What the package says about itself: its title and version numbers, and the
// version line that the about box shows.
#pragma once

#include <string>

namespace ostrel {

struct PackageInfo {
  std::string title;
  int major = 0;
  int minor = 0;
  int revision = 0;
};

// This release: title "Ostrel", version 1.0, revision 0 (the project's CMake version).
const PackageInfo& Package();

// "Version " then major.minor.revision, each in decimal without leading zeros:
// VersionLine(1, 0, 0) is "Version 1.0.0", VersionLine(10, 5, 12) "Version 10.5.12".
std::string VersionLine(int major, int minor, int revision);

}  // namespace ostrel
