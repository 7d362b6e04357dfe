// ShowError: the text it shows for Ostrel and other errors with the flag on and
// off, the caption, and that it leaves the flag and the pending error alone.
#include "ostrel/basic_functions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ostrel/error.h"
#include "ostrel/headless/message_box.h"

namespace ostrel {
namespace {

// Throws `error`, calls ShowError inside the handler, and returns what was shown.
template <typename E>
std::string ShownFor(const E& error, bool show_number) {
  headless::HeadlessMessageBox box;
  try {
    throw error;
  } catch (...) {
    mBasicFunctions::ShowError(box, show_number);
  }
  EXPECT_EQ(box.Count(), 1);
  EXPECT_EQ(box.Shown().at(0).caption, "Ostrel");
  return box.LastText();
}

TEST(ShowErrorTest, TextFollowsTheFlag) {
  const Error e(kErrConnection, "The data server cannot be reached.");
  EXPECT_EQ(ShownFor(e, true), "5000: The data server cannot be reached.");
  EXPECT_EQ(ShownFor(e, false), "The data server cannot be reached.");
  EXPECT_EQ(ShownFor(Error(kErrGeneric, "x"), true), "-1: x");
  EXPECT_EQ(ShownFor(std::runtime_error("disk full"), true), "-1: disk full");
  EXPECT_EQ(ShownFor(std::runtime_error("disk full"), false), "disk full");
  EXPECT_EQ(ShownFor(42, true), "-1: An unexpected error occurred.");
}

TEST(ShowErrorTest, LeavesFlagAndPendingErrorAsTheyWere) {
  headless::HeadlessMessageBox box;
  bool flag = true;
  try {
    try {
      throw Error(kErrProvider, "no such table");
    } catch (...) {
      mBasicFunctions::ShowError(box, flag);
      throw;  // the error is still pending and unchanged
    }
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrProvider);
    EXPECT_EQ(e.Description(), "no such table");
  }
  EXPECT_TRUE(flag);
  EXPECT_EQ(box.LastText(), "5001: no such table");
}

TEST(ShowErrorTest, NeverThrowsAndShowsNothingWithoutAnError) {
  headless::HeadlessMessageBox box;
  bool flag = false;
  mBasicFunctions::ShowError(box, flag);
  EXPECT_EQ(box.Count(), 0);
  box.setOnShow([](const headless::ShownMessage&) { throw Error(kErrPlatform, "no screen"); });
  try {
    throw Error(kErrProvider, "locked");
  } catch (...) {
    EXPECT_NO_THROW(mBasicFunctions::ShowError(box, flag));
  }
  EXPECT_EQ(box.Count(), 1);
}

}  // namespace
}  // namespace ostrel
