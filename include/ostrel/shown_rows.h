// ostrel::ShownRows: the rows a grid shows of a recordset, by position. They are the
// remaining rows and, in their place among them, the rows deleted here whose delete
// the server has not acknowledged yet, so that a user sees what a send will delete
// and a delete does not reshape the grid. A row leaves these rows once it is gone
// for good: its delete acknowledged, or a row the server never had dropped.
// Navigation is not touched: the recordset's own positions (AbsolutePosition,
// ViewAt, BookmarkAt) still count remaining rows only and moves skip deleted rows.
//
// Positions are 0-based. Lookups cost O(1) while no row is gone and O(log n)
// afterwards (O(1) each when a grid reads positions in order). All calls take the
// recordset by reference and keep nothing; the recordset must outlive the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel {

class ShownRows {
 public:
  static std::int64_t Count(const Recordset& rs) {
    return static_cast<std::int64_t>(rs.flags_.size() - rs.gone_);
  }
  // A cell's value without a copy; throws kErrInvalidArgument outside 0..Count-1.
  static CellView ViewAt(const Recordset& rs, std::int64_t position, std::size_t col) {
    if (rs.edit_mode_ == adEditNone && col < rs.store_.size() && position >= 0 &&
        position < Count(rs)) {
      const std::size_t row = RowAt(rs, position);
      if (!(rs.flags_[row] & Recordset::kRowOverlay)) return rs.store_[col].View(row);
    }
    return ViewAtSlow(rs, position, col);
  }
  // RecordStatusEnum flags of the row at `position` (adRecDeleted for a delete not
  // yet sent); throws outside 0..Count-1.
  static std::int32_t StatusAt(const Recordset& rs, std::int64_t position);
  static bool IsDeletedAt(const Recordset& rs, std::int64_t position) {
    return StatusAt(rs, position) & adRecDeleted;
  }
  static ostrel::Bookmark BookmarkAt(const Recordset& rs, std::int64_t position);
  // Position of the current row; -1 at BOF/EOF or without rows.
  static std::int64_t Current(const Recordset& rs);
  // Position of the row with this bookmark id among the rows shown; for a row that
  // is gone, the position it had, counting the rows shown before it.
  static std::int64_t PositionOf(const Recordset& rs, std::uint64_t row_id);
  // Whether the row with this id is gone for good (or names no row).
  static bool IsGone(const Recordset& rs, std::uint64_t row_id);
  // Ids of the rows deleted and not yet sent, ascending. O(pending rows).
  static std::vector<std::uint64_t> DeletedIds(const Recordset& rs);

 private:
  static std::size_t RowAt(const Recordset& rs, std::int64_t position) {
    return rs.gone_ == 0 ? static_cast<std::size_t>(position) : RowAtSlow(rs, position);
  }
  static std::size_t RowAtSlow(const Recordset& rs, std::int64_t position);
  static CellView ViewAtSlow(const Recordset& rs, std::int64_t position, std::size_t col);
  static void CheckPosition(const Recordset& rs, std::int64_t position);
};

}  // namespace ostrel
