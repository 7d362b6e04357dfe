// ostrel::RecordsetInternal: the calls of a Recordset that belong to those who fill
// and send it, not to hosts: the providers loading rows and the batch machinery of
// corvel::Database (and tests standing in for either). recordset.h keeps what a host
// uses; these stay out of its way, as LevelDB's WriteBatchInternal does for
// WriteBatch. Every call forwards inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel {

class RecordsetInternal {
 public:
  // --- Loading (providers). Append each column of a row once, in any order, then
  // EndRow(). FinishLoad() stands the recordset on its first row (no notification).
  // Loading comes first: once FinishLoad() ran, or a row was added, every loading
  // call (Reserve, Append..., EndRow, FinishLoad) throws kErrFeatureNotAvailable.
  static void Reserve(Recordset& rs, std::size_t rows) { rs.Reserve(rows); }
  static void AppendNull(Recordset& rs, std::size_t col) { rs.AppendNull(col); }
  static void AppendBool(Recordset& rs, std::size_t col, bool v) { rs.AppendBool(col, v); }
  static void AppendInt64(Recordset& rs, std::size_t col, std::int64_t v) {
    rs.AppendInt64(col, v);
  }
  static void AppendDouble(Recordset& rs, std::size_t col, double v) { rs.AppendDouble(col, v); }
  static void AppendDecimal(Recordset& rs, std::size_t col, std::string_view text) {
    rs.AppendDecimal(col, text);
  }
  static void AppendText(Recordset& rs, std::size_t col, std::string_view v) {
    rs.AppendText(col, v);
  }
  static void AppendBytes(Recordset& rs, std::size_t col, const std::uint8_t* data,
                          std::size_t size) {
    rs.AppendBytes(col, data, size);
  }
  static void AppendDateTime(Recordset& rs, std::size_t col, DateTime v) {
    rs.AppendDateTime(col, v);
  }
  // Converts to the column type.
  static void AppendValue(Recordset& rs, std::size_t col, const Variant& v) {
    rs.AppendValue(col, v);
  }
  // The same for a cell seen elsewhere (a CellView), with no copy through a Variant
  // when it has the column's type.
  static void AppendCell(Recordset& rs, std::size_t col, const CellView& cell) {
    rs.AppendCell(col, cell);
  }
  // Gives column `col` a wider type (see Widens), or any type while it holds only
  // nulls, while loading, when a later row holds a value the column's type cannot:
  // the values loaded so far are converted (booleans as 0 and 1). The caller widens
  // only to a type that holds every value exactly (integers to doubles only when
  // each is within 2^53), or to text. Throws kErrInvalidArgument for a narrowing.
  static void WidenColumn(Recordset& rs, std::size_t col, DataType type) {
    rs.WidenColumn(col, type);
  }
  static void EndRow(Recordset& rs) { rs.EndRow(); }
  static void FinishLoad(Recordset& rs) { rs.FinishLoad(); }

  // --- Sending side (corvel::Database). No notification is sent by these, but for
  // the acknowledgements' RecordChangeComplete.
  // Rows to send: adAffectCurrent the current row only, any other value all rows.
  // Under adMarshalModifiedOnly only pending rows; under adMarshalAll every row,
  // unchanged ones as RowOp::kUnchanged. In row-id order.
  static std::vector<PendingRow> PendingRows(const Recordset& rs, std::int32_t affect) {
    return rs.PendingRows(affect);
  }
  // The same one row at a time, for a sender that streams a large batch: the ids of
  // the rows that may be pending (new, deleted, differing from the baseline, or
  // being edited; adAffectCurrent the current row only), in row-id order, and one
  // of them as PendingRows gives it (possibly RowOp::kUnchanged: an edit that put
  // the old values back).
  static std::vector<std::uint64_t> PendingRowIds(const Recordset& rs, std::int32_t affect) {
    return rs.PendingRowIds(affect);
  }
  static PendingRow PendingRowOf(const Recordset& rs, std::uint64_t row_id) {
    return rs.PendingRowOf(row_id);
  }
  // The same without copies, for a sender that sends the rows before the recordset
  // changes again: adds the row to `out` as views of its cells, unless it is
  // unchanged (RowOp::kUnchanged), and returns whether it did. Throws as
  // PendingRowOf.
  static bool ReadPendingRow(const Recordset& rs, std::uint64_t row_id, PendingRowViews& out) {
    return rs.ReadPendingRow(row_id, out);
  }
  // The server took these rows as PendingRows just gave them (call it before
  // changing the recordset again): baselines and committed values become the values
  // sent (an edit in progress stays in progress), server values go into values and
  // baselines, acknowledged deletes are gone for good. Checks every ack first and
  // applies none when one names no row of this recordset (kErrInvalidArgument) or
  // carries a value the column cannot take. Sends RecordChangeComplete for the
  // current row when its values changed.
  static void Acknowledge(Recordset& rs, const std::vector<RowAck>& acks) { rs.Acknowledge(acks); }
  // The same for a large batch, without an ack per row: the server took the rows
  // `row_ids` (in row-id order), and `acks` holds the server values of those it
  // filled values in for (in the same order; acks without values may be left out).
  static void Acknowledge(Recordset& rs, std::span<const std::uint64_t> row_ids,
                          const std::vector<RowAck>& acks) {
    rs.AcknowledgeRows(row_ids, acks);
  }
  // The server took the rows `sent` (as PendingRows gave them earlier) and answered
  // `acks` only now, after this recordset changed further: baselines become the
  // values sent, with the server values, which also reach the cells still holding
  // what was sent; everything else keeps its current value and stays pending when it
  // differs. A delete undone since puts the row back as new, an insert dropped since
  // comes back as deleted, so that the next send makes the server match. Checks
  // every ack first (kErrInvalidArgument for a row not among `sent`).
  static void AcknowledgeSent(Recordset& rs, const std::vector<PendingRow>& sent,
                              const std::vector<RowAck>& acks) {
    rs.AcknowledgeSent(sent, acks);
  }
};

// The loading calls above as members, for code templated on where the rows go (a
// provider loads into a recordset or streams the same rows into a wire frame).
class RecordsetLoader {
 public:
  explicit RecordsetLoader(Recordset& rs) : rs_(rs) {}
  void Reserve(std::size_t rows) { rs_.Reserve(rows); }
  void AppendNull(std::size_t col) { rs_.AppendNull(col); }
  void AppendBool(std::size_t col, bool v) { rs_.AppendBool(col, v); }
  void AppendInt64(std::size_t col, std::int64_t v) { rs_.AppendInt64(col, v); }
  void AppendDouble(std::size_t col, double v) { rs_.AppendDouble(col, v); }
  void AppendDecimal(std::size_t col, std::string_view text) { rs_.AppendDecimal(col, text); }
  void AppendText(std::size_t col, std::string_view v) { rs_.AppendText(col, v); }
  void AppendBytes(std::size_t col, const std::uint8_t* data, std::size_t size) {
    rs_.AppendBytes(col, data, size);
  }
  void AppendDateTime(std::size_t col, DateTime v) { rs_.AppendDateTime(col, v); }
  void AppendValue(std::size_t col, const Variant& v) { rs_.AppendValue(col, v); }
  void WidenColumn(std::size_t col, DataType type) { rs_.WidenColumn(col, type); }
  void EndRow() { rs_.EndRow(); }
  void FinishLoad() { rs_.FinishLoad(); }
  Recordset& Target() const { return rs_; }

 private:
  Recordset& rs_;
};

}  // namespace ostrel
