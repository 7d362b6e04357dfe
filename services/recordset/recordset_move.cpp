// Recordset navigation. Every move goes through Navigate: it works out the target
// (a misuse fails there), completes a pending edit (a refusal fails there), moves,
// and only then sends MoveComplete, also for a failed or refused move.
#include <string>

#include "ostrel/recordset.h"

namespace ostrel {
namespace {

// Moves the cursor by giving Navigate a small function that computes the target. Relative moves by
// count work on ranks among the visible rows, while single steps scan row indexes and skip hidden
// rows. PositionAtRank turns a rank into a row, BOF or EOF, and RowOfBookmark turns an id into a
// visible row. Since targets run inside Navigate's try block, an Error they throw still reaches
// the listeners and leaves the cursor where it was.
[[noreturn]] void NoRows() {
  throw Error(kErrNoCurrentRecord, "The recordset has no rows to move to.");
}

}  // namespace

template <class Target>
void Recordset::Navigate(EventReasonEnum reason, Target target) {
  Position to;
  try {
    to = target();
    // The target is known by now, so a misuse throws before the edit is touched.
    if (edit_mode_ != adEditNone) CompleteEdit();
  } catch (const Error& e) {
    NotifyMoveComplete(reason, &e);
    throw;
  }
  // Set only after CompleteEdit, which stores the edit into the row at pos_. Moving first would
  // write it to the wrong row.
  pos_ = to;
  NotifyMoveComplete(reason, nullptr);
}

// The position of a rank among the visible rows: below 0 is BOF, past the end EOF.
Recordset::Position Recordset::PositionAtRank(std::int64_t rank) const {
  // Out-of-range ranks are not errors here. With no rows, rank 0 gives EOF.
  if (rank < 0) return {Where::kBof, 0};
  if (rank >= RecordCount()) return {Where::kEof, 0};
  return {Where::kRow, RowAt(rank)};
}

std::size_t Recordset::RowOfBookmark(const ostrel::Bookmark& b) const {
  if (b.IsNull() || b.IsEmpty())
    throw Error(kErrInvalidArgument, "An empty or null bookmark names no row.");
  // Ids start at 1, so id 3 is row index 2 and the highest valid id equals flags_.size(). Rows
  // keep their index when deleted, hence the separate visibility test.
  if (b.Id() == 0 || b.Id() > flags_.size())
    throw Error(kErrInvalidArgument,
                "Bookmark " + std::to_string(b.Id()) + " names no row of this recordset.");
  const std::size_t row = static_cast<std::size_t>(b.Id() - 1);
  if (!Visible(row))
    throw Error(kErrNoCurrentRecord,
                "The row of bookmark " + std::to_string(b.Id()) + " has been deleted.");
  return row;
}

// Where the cursor goes when `row` leaves the visible rows: the next visible row,
// else the previous one, else nowhere (no rows).
Recordset::Position Recordset::AfterRemoval(std::size_t row) const {
  for (std::size_t r = row + 1; r < flags_.size(); ++r)
    if (Visible(r)) return {Where::kRow, r};
  // The test runs before the decrement, so the scan starts at row - 1, ends at 0 and doesn't wrap
  // the unsigned index.
  for (std::size_t r = row; r-- > 0;)
    if (Visible(r)) return {Where::kRow, r};
  return {Where::kEof, 0};
}

void Recordset::MoveFirst() {
  Navigate(adRsnMoveFirst, [&] {
    if (RecordCount() == 0) NoRows();
    return PositionAtRank(0);
  });
}

void Recordset::MoveLast() {
  Navigate(adRsnMoveLast, [&] {
    if (RecordCount() == 0) NoRows();
    return PositionAtRank(RecordCount() - 1);
  });
}

void Recordset::MoveNextSlow() {
  Navigate(adRsnMoveNext, [&]() -> Position {
    if (Eof())
      throw Error(kErrNoCurrentRecord, "MoveNext at EOF: there is no row after the last one.");
    // From BOF the scan starts at row 0. Stepping past the last visible row is allowed and gives
    // EOF; only a further step from there throws.
    const std::size_t from = pos_.where == Where::kBof ? 0 : pos_.row + 1;
    for (std::size_t r = from; r < flags_.size(); ++r)
      if (Visible(r)) return {Where::kRow, r};
    return {Where::kEof, 0};
  });
}

void Recordset::MovePrevious() {
  Navigate(adRsnMovePrevious, [&]() -> Position {
    if (Bof())
      throw Error(kErrNoCurrentRecord,
                  "MovePrevious at BOF: there is no row before the first one.");
    // From EOF the scan starts one past the last row, so the first step back finds the last
    // visible one.
    const std::size_t from = pos_.where == Where::kEof ? flags_.size() : pos_.row;
    for (std::size_t r = from; r-- > 0;)
      if (Visible(r)) return {Where::kRow, r};
    return {Where::kBof, 0};
  });
}

void Recordset::Move(std::int64_t n, BookmarkEnum start) {
  Navigate(adRsnMove, [&] {
    const std::int64_t count = RecordCount();
    if (count == 0) NoRows();
    // A start that is neither last nor current counts from the first row.
    std::int64_t base = 0;
    if (start == adBookmarkLast)
      base = count - 1;
    else if (start == adBookmarkCurrent)
      base = pos_.where == Where::kBof   ? -1
             : pos_.where == Where::kEof ? count
                                         : static_cast<std::int64_t>(Rank(pos_.row));
    // At either end only a move toward the rows is accepted, so even Move(0) throws there. From a
    // row, overshooting is fine: rank 3 plus 4 is 7, which gives EOF with 5 rows.
    if ((base < 0 && n <= 0) || (base >= count && n >= 0))
      throw Error(kErrNoCurrentRecord, "Move(" + std::to_string(n) + ") at " +
                                           (base < 0 ? "BOF" : "EOF") +
                                           " goes to no row: move into the rows.");
    return PositionAtRank(base + n);
  });
}

void Recordset::Move(std::int64_t n, const ostrel::Bookmark& start) {
  Navigate(adRsnMove, [&] {
    // Rank counts visible rows, so the bookmark is resolved first and a deleted row throws.
    const std::size_t row = RowOfBookmark(start);
    return PositionAtRank(static_cast<std::int64_t>(Rank(row)) + n);
  });
}

void Recordset::setBookmark(const ostrel::Bookmark& b) {
  Navigate(adRsnMove, [&] { return Position{Where::kRow, RowOfBookmark(b)}; });
}

void Recordset::setAbsolutePosition(std::int64_t position) {
  Navigate(adRsnMove, [&] {
    // Positions count visible rows from 1, so position 1 is rank 0. Unlike Move, this refuses a
    // position outside the rows instead of stopping at BOF or EOF.
    if (position < 1 || position > RecordCount())
      throw Error(kErrInvalidArgument, "AbsolutePosition " + std::to_string(position) +
                                           " is outside 1.." + std::to_string(RecordCount()) + ".");
    return PositionAtRank(position - 1);
  });
}

}  // namespace ostrel
