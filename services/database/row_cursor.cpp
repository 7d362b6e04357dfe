// Loading a whole recordset through a cursor: see row_cursor.h.
#include "database/row_cursor.h"

namespace corvel {

ostrel::RecordsetPtr LoadRecordset(RowCursor& cursor, const std::string& source) {
  auto rs = std::make_shared<ostrel::Recordset>(cursor.Columns(), cursor.ReadOnlyReason());
  rs->setSource(source);
  rs->Reserve(cursor.ExpectedRows());
  cursor.ReadRows(*rs);
  rs->FinishLoad();
  return rs;
}

}  // namespace corvel
