// Loading a whole recordset through a cursor: see row_cursor.h.
#include "corvel/row_cursor.h"

#include <algorithm>

#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {

namespace {

// A read-only copy of the first `rows` rows `rs` has loaded so far.
ostrel::RecordsetPtr FirstRows(const ostrel::Recordset& rs, std::int64_t rows) {
  auto copy = std::make_shared<ostrel::Recordset>(
      rs.Columns(), "The records are still loading: wait until they have all come.");
  copy->setSource(rs.Source());
  // When a preview asks for 100 rows and 40 have arrived, n is 40, so the loop never reads past
  // the rows held.
  const std::int64_t n = std::min(rows, rs.RecordCount());
  ostrel::RecordsetInternal::Reserve(*copy, static_cast<std::size_t>(n));
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < rs.Columns().size(); ++c)
      ostrel::RecordsetInternal::AppendValue(*copy, c, rs.ValueAt(r, c));
    ostrel::RecordsetInternal::EndRow(*copy);
  }
  ostrel::RecordsetInternal::FinishLoad(*copy);
  return copy;
}

}  // namespace

ostrel::RecordsetPtr LoadRecordset(RowCursor& cursor, const std::string& source) {
  auto rs = std::make_shared<ostrel::Recordset>(cursor.Columns(), cursor.ReadOnlyReason());
  rs->setSource(source);
  ostrel::RecordsetInternal::Reserve(*rs, cursor.ExpectedRows());
  ServerCall* call = ServerCall::Current();
  // The lambda refers to the local rs, so it has to be withdrawn before this function is left, by
  // return or by exception. Until then the call can get a copy of the rows loaded so far while
  // ReadRows is still running.
  if (call) call->SetPreviewMaker([&rs](std::int64_t rows) { return FirstRows(*rs, rows); });
  try {
    cursor.ReadRows(*rs);
  } catch (...) {
    if (call) call->SetPreviewMaker(nullptr);
    throw;
  }
  if (call) call->SetPreviewMaker(nullptr);
  // Reached only when ReadRows returned normally; a load that threw is neither finished nor
  // returned.
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

}  // namespace corvel
