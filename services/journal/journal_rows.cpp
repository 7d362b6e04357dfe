// Rows of the change journal: how a pending row is kept in a blob, and the rows of
// a batch in doubt rebased once it is known to have applied (see change_journal.h).
#include "journal_rows.h"

#include <algorithm>
#include <unordered_map>

#include "corvel/wire_codec.h"

namespace ostrel::journal {

namespace {

// Turns pending rows into blobs and back, and reworks pending rows once a sent batch is known to
// have applied. EncodeRow writes the operation, values, baseline and changed marks in that order,
// and DecodeRow reads them in the same order while checking each count against the number of
// columns. RebaseOnSent takes the rows pending now, the rows as sent and the acknowledgements, and
// leaves the rows measured against what the server holds.
void PutValues(corvel::wire::Writer& w, const std::vector<Variant>& values) {
  w.Varint(values.size());
  for (const Variant& v : values)
    w.Value(v);
}

// With may_be_empty a count of zero passes as well as the full column count; DecodeRow allows that
// for an insert's baseline, since a new row may have none.
std::vector<Variant> GetValues(corvel::wire::Reader& r, std::size_t columns, bool may_be_empty) {
  const std::size_t n = r.Count(1);
  if (n != columns && !(may_be_empty && n == 0))
    r.Fail("a journalled row has another number of values than the recordset has columns");
  std::vector<Variant> values;
  values.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    values.push_back(r.Value());
  return values;
}

}  // namespace

std::string EncodeRow(const PendingRow& row) {
  corvel::wire::Writer w;
  w.U8(static_cast<std::uint8_t>(row.op));
  PutValues(w, row.values);
  PutValues(w, row.baseline);
  w.Varint(row.changed.size());
  for (bool c : row.changed)
    w.U8(c ? 1 : 0);
  return std::move(w.Buffer());
}

PendingRow DecodeRow(std::string_view blob, std::uint64_t row_id, std::size_t columns) {
  corvel::wire::Reader r(blob);
  PendingRow row;
  row.row_id = row_id;
  const std::uint8_t op = r.U8();
  // The range is checked before the cast, and relies on the journalled operations lying between
  // kInsert and kDelete in the enum.
  if (op < static_cast<std::uint8_t>(RowOp::kInsert) ||
      op > static_cast<std::uint8_t>(RowOp::kDelete))
    r.Fail("a journalled row has an unknown operation");
  row.op = static_cast<RowOp>(op);
  row.values = GetValues(r, columns, false);
  row.baseline = GetValues(r, columns, row.op == RowOp::kInsert);
  // GetValues has already refused an empty baseline here unless `columns` is zero, so this catches
  // that case.
  if (row.op != RowOp::kInsert && row.baseline.empty())
    r.Fail("a journalled change of an existing row has no baseline");
  const std::size_t n = r.Count(1);
  if (n != columns) r.Fail("a journalled row has another number of changed marks than columns");
  for (std::size_t i = 0; i < n; ++i)
    row.changed.push_back(r.Bool());
  if (r.Remaining() != 0) r.Fail("a journalled row has bytes after its end");
  return row;
}

std::string EncodeRows(const std::vector<PendingRow>& rows) {
  corvel::wire::Writer w;
  w.Varint(rows.size());
  for (const PendingRow& row : rows) {
    // EncodeRow leaves the id out of its blob, so it goes in front here, and DecodeRows hands it
    // back to DecodeRow.
    w.Varint(row.row_id);
    w.Str(EncodeRow(row));
  }
  return std::move(w.Buffer());
}

std::vector<PendingRow> DecodeRows(std::string_view blob, std::size_t columns) {
  corvel::wire::Reader r(blob);
  std::vector<PendingRow> rows;
  const std::size_t n = r.Count(2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t id = r.Varint();
    rows.push_back(DecodeRow(r.Str(), id, columns));
  }
  if (r.Remaining() != 0) r.Fail("a journalled batch has bytes after its end");
  return rows;
}

bool SameRow(const PendingRow& a, const PendingRow& b) {
  return a.op == b.op && a.values == b.values && a.baseline == b.baseline && a.changed == b.changed;
}

}  // namespace ostrel::journal

namespace ostrel {

namespace {

// The row `sent` as the server now has it.
std::vector<Variant> ServerRow(const PendingRow& sent, const RowAck* ack) {
  // Values reported by the acknowledgement win over those sent; with a null `ack` the sent values
  // stand.
  std::vector<Variant> row = sent.values;
  if (ack)
    for (const auto& [col, v] : ack->server_values)
      if (col < row.size()) row[col] = v;
  return row;
}

// `row` from now on measured against `baseline`; false when nothing is left to send.
bool Remeasure(PendingRow& row, std::vector<Variant> baseline) {
  // The baseline must be as long as the values, since the loop below compares them by index.
  // Values {1, 5} over a baseline {1, 4} give the marks {false, true}.
  row.baseline = std::move(baseline);
  if (row.op == RowOp::kDelete) {
    row.values = row.baseline;
    row.changed.assign(row.values.size(), false);
    return true;
  }
  // An insert becomes an update too, because the server has the row by now.
  row.op = RowOp::kUpdate;
  bool any = false;
  row.changed.assign(row.values.size(), false);
  for (std::size_t c = 0; c < row.values.size(); ++c) {
    row.changed[c] = !(row.values[c] == row.baseline[c]);
    any = any || row.changed[c];
  }
  return any;
}

}  // namespace

void RebaseOnSent(std::vector<PendingRow>& rows, const std::vector<PendingRow>& sent,
                  const std::vector<RowAck>& acks) {
  std::unordered_map<std::uint64_t, const RowAck*> ack_of;
  for (const RowAck& a : acks)
    ack_of[a.row_id] = &a;
  for (const PendingRow& s : sent) {
    if (s.op == RowOp::kUnchanged) continue;
    // Looked up afresh for each sent row, because the erasing and appending below make earlier
    // iterators invalid.
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const PendingRow& r) { return r.row_id == s.row_id; });
    const auto found = ack_of.find(s.row_id);
    const RowAck* ack = found == ack_of.end() ? nullptr : found->second;
    if (s.op == RowOp::kDelete) {
      if (it != rows.end() && it->op == RowOp::kDelete) {
        rows.erase(it);  // still deleted: done
        continue;
      }
      // The delete was taken back since: the row has to come back as new.
      if (it == rows.end()) it = rows.insert(rows.end(), s);
      // The server no longer has the row, so there is no baseline to measure against, and each
      // value that is not null is marked for sending.
      it->op = RowOp::kInsert;
      it->baseline.clear();
      for (std::size_t c = 0; c < it->values.size(); ++c)
        it->changed[c] = !it->values[c].IsNull();
      continue;
    }
    std::vector<Variant> server = ServerRow(s, ack);
    if (it == rows.end()) {
      // The change was taken back since: the server has to be put back.
      PendingRow back = s;
      // An insert is undone by a delete, an update by an update back to the old baseline. If 5 was
      // sent over 4, `back` holds 4 measured against 5 and stays pending.
      back.op = s.op == RowOp::kInsert ? RowOp::kDelete : RowOp::kUpdate;
      if (s.op == RowOp::kUpdate) back.values = s.baseline;
      if (Remeasure(back, std::move(server))) rows.push_back(std::move(back));
      continue;
    }
    // A field not edited since sending takes the server's value; this must come before Remeasure,
    // which would otherwise see an edit. If 5 was sent and the server stored 6, a field still at 5
    // becomes 6 and is not pending, while one now at 7 stays 7 over a baseline of 6.
    if (ack)
      for (const auto& [col, v] : ack->server_values)
        if (col < it->values.size() && it->values[col] == s.values[col]) it->values[col] = v;
    if (!Remeasure(*it, std::move(server))) rows.erase(it);
  }
}

}  // namespace ostrel
