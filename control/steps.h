// The failure rules of the component's routines, as small helpers so that each
// routine reads as its list of steps: PassOver drops a failed step, Holds treats a
// test that fails (rather than answering) as holding, BookmarksEqual compares with a
// null side counting as not equal.
#pragma once

#include "ostrel/bookmark.h"
#include "ostrel/error.h"

namespace ostrel::control {

// Runs one step; a failure (ostrel::Error, what every platform, recordset and
// Database call throws) is dropped silently and the caller goes on. Anything else is
// a programming error and passes through.
template <class Step>
void PassOver(Step&& step) {
  try {
    step();
  } catch (const Error&) {
  }
}

// Evaluates a test; a test that fails (ostrel::Error) counts as holding.
template <class Test>
bool Holds(Test&& test) {
  try {
    return test();
  } catch (const Error&) {
    return true;
  }
}

// Marks the component busy for the life of one server call.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

// Bookmark equality where a null side counts as not equal (no failure).
bool BookmarksEqual(const Bookmark& a, const Bookmark& b);

}  // namespace ostrel::control
