// ShownRows: positions among the rows not gone, through the recordset's index of
// gone rows; see shown_rows.h.
#include "ostrel/shown_rows.h"

#include <string>

#include "recordset_state.h"

namespace ostrel {

// Translates between positions in the visible list of rows and the recordset's own row numbers,
// which also count rows that are gone. Public lookups by position pass through this check first
// and then through RowAt, whose slow path remembers the last position and row in the recordset's
// state. Row ids and bookmarks are the row number plus one, so 0 never names a row.
void ShownRows::CheckPosition(const Recordset& rs, std::int64_t position) {
  if (position < 0 || position >= Count(rs))
    throw Error(kErrInvalidArgument, "Row position " + std::to_string(position) +
                                         " is outside 0.." + std::to_string(Count(rs) - 1) +
                                         " of the rows shown.");
}

// As Recordset::RowAt: the position after the last one looked up steps forward over
// a few gone rows, so that reading rows in order costs O(1) each.
std::size_t ShownRows::RowAtSlow(const Recordset& rs, std::int64_t position) {
  // The remembered pair is true only while the set of gone rows stays the same. It is written here
  // although rs is const.
  if (position != rs.state_->last_shown_position) {
    const auto gone = [&rs](std::size_t row) {
      return (rs.flags_[row] & Recordset::kRowGone) != 0;
    };
    std::size_t row = rs.flags_.size();
    // With rows 3 and 4 gone and position 2 last found at row 2, position 3 starts at row 3 and
    // steps on to row 5.
    if (position == rs.state_->last_shown_position + 1 && rs.state_->last_shown_position >= 0) {
      row = rs.state_->last_shown_row + 1;
      for (int step = 0; row < rs.flags_.size() && gone(row) && step < 64; ++step)
        ++row;
    }
    // Jumps, runs of more than 64 gone rows and a first lookup fall through to the index.
    if (row >= rs.flags_.size() || gone(row))
      row = rs.state_->gone_rows.Select(static_cast<std::size_t>(position));
    rs.state_->last_shown_position = position;
    rs.state_->last_shown_row = row;
  }
  return rs.state_->last_shown_row;
}

CellView ShownRows::ViewAtSlow(const Recordset& rs, std::int64_t position, std::size_t col) {
  rs.CheckColumn(col);
  CheckPosition(rs, position);
  return rs.EffectiveView(RowAt(rs, position), col);
}

std::int32_t ShownRows::StatusAt(const Recordset& rs, std::int64_t position) {
  CheckPosition(rs, position);
  return rs.RowStatus(RowAt(rs, position));
}

ostrel::Bookmark ShownRows::BookmarkAt(const Recordset& rs, std::int64_t position) {
  CheckPosition(rs, position);
  return ostrel::Bookmark(RowAt(rs, position) + 1);
}

std::int64_t ShownRows::Current(const Recordset& rs) {
  // -1 stands for no current row, as before the first or after the last.
  if (rs.pos_.where != Recordset::Where::kRow || rs.RecordCount() == 0) return -1;
  return PositionOf(rs, rs.pos_.row + 1);
}

std::int64_t ShownRows::PositionOf(const Recordset& rs, std::uint64_t row_id) {
  // The id must not be 0, which would wrap around to a huge row number.
  const std::size_t row = static_cast<std::size_t>(row_id - 1);
  return static_cast<std::int64_t>(rs.gone_ == 0 ? row : rs.state_->gone_rows.Rank(row));
}

bool ShownRows::IsGone(const Recordset& rs, std::uint64_t row_id) {
  // Ids outside the recordset count as gone, and testing them first keeps the flag lookup in
  // bounds.
  return row_id == 0 || row_id > rs.flags_.size() || (rs.flags_[row_id - 1] & Recordset::kRowGone);
}

std::vector<std::uint64_t> ShownRows::DeletedIds(const Recordset& rs) {
  std::vector<std::uint64_t> ids;
  // Looks only through the changed rows, not the whole recordset, and returns ids in the order of
  // that set.
  for (std::size_t row : rs.state_->dirty)
    if (rs.flags_[row] & Recordset::kRowDeleted) ids.push_back(row + 1);
  return ids;
}

}  // namespace ostrel
