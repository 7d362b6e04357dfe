// The demo's sample data: an SQLite file with a customers table of a few hundred
// rows and an orders table that refers to it. The rows are generated from fixed
// lists with a fixed seed, so every machine gets the same sample.
#pragma once

#include <filesystem>

namespace ostrel::demo {

inline constexpr int kSampleCustomers = 250;

// Where the sample lives: $XDG_DATA_HOME/ostrel/sample.db, or
// ~/.local/share/ostrel/sample.db when XDG_DATA_HOME is unset or not absolute.
// Throws ostrel::Error(kErrSettings) when neither that nor HOME is set.
std::filesystem::path SamplePath();

// Creates the sample at `path` (and its folder) unless a file is already there;
// returns true when it created it. The file is built beside its final place and
// renamed into it, so an interrupted run never leaves half a sample behind. Throws
// ostrel::Error saying which file could not be made and why.
bool EnsureSample(const std::filesystem::path& path);

}  // namespace ostrel::demo
