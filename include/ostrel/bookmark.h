// ostrel::Bookmark: names one row of a recordset. Rows get stable 64-bit ids in
// order of creation (loaded rows 1..N in load order, each AddNew the next id), so a
// row added later compares greater than every older row. A bookmark never captured
// is empty: it differs from every row's bookmark and is lower than all of them. A
// null bookmark cannot be compared: every comparison with it throws
// ostrel::Error(kErrNullBookmark).
#pragma once

#include <cstdint>

#include "ostrel/error.h"

namespace ostrel {

class Bookmark {
 public:
  Bookmark() = default;  // empty
  explicit Bookmark(std::uint64_t id) : state_(State::kRow), id_(id) {}
  static Bookmark MakeNull() {
    Bookmark b;
    b.state_ = State::kNull;
    return b;
  }

  bool IsEmpty() const { return state_ == State::kEmpty; }
  bool IsNull() const { return state_ == State::kNull; }
  // The row id; 0 for an empty or null bookmark.
  std::uint64_t Id() const { return state_ == State::kRow ? id_ : 0; }

  friend bool operator==(const Bookmark& a, const Bookmark& b) {
    CheckComparable(a, b);
    return a.state_ == b.state_ && a.id_ == b.id_;
  }
  friend bool operator<(const Bookmark& a, const Bookmark& b) {
    CheckComparable(a, b);
    return a.Rank() < b.Rank();
  }
  friend bool operator>(const Bookmark& a, const Bookmark& b) { return b < a; }
  friend bool operator<=(const Bookmark& a, const Bookmark& b) { return !(b < a); }
  friend bool operator>=(const Bookmark& a, const Bookmark& b) { return !(a < b); }

 private:
  enum class State : std::uint8_t { kEmpty, kNull, kRow };
  static void CheckComparable(const Bookmark& a, const Bookmark& b) {
    if (a.IsNull() || b.IsNull())
      throw Error(kErrNullBookmark, "A null bookmark cannot be compared with another bookmark.");
  }
  // Empty ranks 0, below every row id (which start at 1).
  std::uint64_t Rank() const { return Id(); }

  State state_ = State::kEmpty;
  std::uint64_t id_ = 0;
};

}  // namespace ostrel
