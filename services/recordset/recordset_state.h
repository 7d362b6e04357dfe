// Recordset's cold state: what the inline navigation and cell paths of recordset.h
// never read. Kept here, behind a pointer, so that adding to it rebuilds only the
// recordset's own sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/hidden_rows.h"
#include "ostrel/recordset.h"
#include "ostrel/row_set.h"

namespace ostrel {

// Sparse per-row changes: local values that differ from the baseline, and the
// baseline a server acknowledged in place of the loaded values.
struct Recordset::Overlay {
  std::vector<Variant> values;
  std::vector<Variant> baseline;
};

struct Recordset::State {
  std::vector<ColumnInfo> columns;
  std::string read_only_reason;
  std::string source;
  std::unordered_map<std::size_t, Overlay> overlay;
  RowSet dirty;            // rows new, deleted or differing from the baseline
  HiddenRows hidden_rows;  // which rows are hidden; built when the first one is
  HiddenRows gone_rows;    // which rows are gone for good; built when the first one is
  // The last position ShownRows looked up while rows were gone, and its row.
  std::int64_t last_shown_position = -1;
  std::size_t last_shown_row = 0;
  std::vector<Variant> edit;  // the current row's values while an edit is in progress
  Position before_add;        // where AddNew started, for CancelUpdate
  std::int32_t marshal_options = adMarshalAll;
  ConnectionId next_connection = 1;
  int notify_depth = 0;
  bool listeners_stale = false;
  bool pending_changed = false;  // rows started or stopped being pending, not yet told
};

}  // namespace ostrel
