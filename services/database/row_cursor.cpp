// Loading a whole recordset through a cursor: see row_cursor.h.
#include "database/row_cursor.h"
#include "ostrel/recordset_internal.h"

namespace corvel {

ostrel::RecordsetPtr LoadRecordset(RowCursor& cursor, const std::string& source) {
  auto rs = std::make_shared<ostrel::Recordset>(cursor.Columns(), cursor.ReadOnlyReason());
  rs->setSource(source);
  ostrel::RecordsetInternal::Reserve(*rs, cursor.ExpectedRows());
  cursor.ReadRows(*rs);
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

}  // namespace corvel
