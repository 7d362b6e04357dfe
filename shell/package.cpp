// Package title and version, and the version line built from the numbers.
#include "ostrel/package.h"

namespace ostrel {

const PackageInfo& Package() {
  static const PackageInfo info{"Ostrel", 1, 0, 0};
  return info;
}

std::string VersionLine(int major, int minor, int revision) {
  return "Version " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(revision);
}

}  // namespace ostrel
