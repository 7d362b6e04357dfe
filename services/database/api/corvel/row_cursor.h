// Reading a record source's rows into a sink: a recordset's typed columns (a
// direct load) or ostrel-server's frames of rows (a load streamed to a client).
// Each loader is written once, as a template over its sink, so that neither sink
// costs a virtual call per cell. A sink has the loading calls of
// ostrel::Recordset: Append...(column, value) for each column of a row, then
// EndRow(); a sink may throw from EndRow to stop the load.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/recordset.h"

namespace corvel {

namespace wire {
class RowFrameWriter;
}

// A record source that is open and described, its rows not read yet. It uses its
// provider's connection until destroyed, so it must not outlive the provider, and
// the provider runs nothing else meanwhile.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  const std::vector<ostrel::ColumnInfo>& Columns() const { return columns_; }
  const std::string& ReadOnlyReason() const { return read_only_reason_; }
  // An estimate of the row count for reserving, 0 when unknown.
  std::size_t ExpectedRows() const { return expected_rows_; }

  // Hands every row to the sink, once; throws ostrel::Error (whatever the sink
  // throws passes through) and leaves the connection ready for the next statement.
  virtual void ReadRows(ostrel::Recordset& sink) = 0;
  virtual void ReadRows(wire::RowFrameWriter& sink) = 0;

 protected:
  std::vector<ostrel::ColumnInfo> columns_;
  std::string read_only_reason_;
  std::size_t expected_rows_ = 0;
};

// What a direct provider offers besides Provider: opening a record source as a
// cursor, with the same checks and errors as OpenRecordset.
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  virtual std::unique_ptr<RowCursor> OpenCursor(const std::string& source) = 0;
};

// The whole recordset of `cursor`, opened on `source`: what OpenRecordset returns.
ostrel::RecordsetPtr LoadRecordset(RowCursor& cursor, const std::string& source);

}  // namespace corvel
