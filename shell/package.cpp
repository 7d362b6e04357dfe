// Package title and version, and the version line built from the numbers. The
// title and the numbers come from the project's CMake declaration (shell/CMakeLists.txt).
#include "ostrel/package.h"

namespace ostrel {

const PackageInfo& Package() {
  static const PackageInfo info{OSTREL_PACKAGE_TITLE, OSTREL_VERSION_MAJOR, OSTREL_VERSION_MINOR,
                                OSTREL_VERSION_PATCH};
  return info;
}

std::string VersionLine(int major, int minor, int revision) {
  return "Version " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(revision);
}

}  // namespace ostrel
