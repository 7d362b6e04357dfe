// The conflict recordset and its description; see conflicts.h.
#include "database/conflicts.h"
#include "ostrel/recordset_internal.h"

#include <memory>

namespace corvel {
namespace {

// ConflictDescription names at most this many rows and only counts the rest: with 5 conflicts the
// text lists three keys and ends in "; and 2 more".
constexpr std::size_t kKeysNamed = 3;

// Text is quoted so that a text value NULL, shown as 'NULL', stays distinct from a real null.
std::string ValueText(const ostrel::Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return "NULL";
  if (v.Type() == ostrel::DataType::kText) return "'" + v.AsText() + "'";
  return v.ToText();
}

// The order of columns built here must match the order in which AppendConflict writes cells. For a
// table with key id and column name the result is id, deleted_on_server, name, name_server,
// client_change, name_original.
std::vector<ostrel::ColumnInfo> ConflictColumns(const RowSource& from, const TablePlan& plan) {
  const auto& cols = from.columns;
  std::vector<ostrel::ColumnInfo> out;
  for (std::size_t k : plan.keys) {
    out.push_back(cols[k]);
    // Replaces the copied attributes instead of adding to them. ConflictDescription later finds
    // the key columns by this flag alone, so no other column here may carry it.
    out.back().attributes = ostrel::kFieldKey;
  }
  out.push_back({"deleted_on_server", ostrel::DataType::kBoolean, 0, {}, {}, {}, {}});
  for (std::size_t c : plan.mapped) {
    // plan.mapped can contain key columns too; those were already added from plan.keys and must
    // not appear twice.
    if (cols[c].attributes & ostrel::kFieldKey) continue;
    ostrel::ColumnInfo client = cols[c];
    // The server column copies this and has to accept null, which it holds when the row is gone.
    client.attributes = ostrel::kFieldNullable;
    ostrel::ColumnInfo server = client;
    server.name += "_server";
    out.push_back(std::move(client));
    out.push_back(std::move(server));
  }
  out.push_back({"client_change", ostrel::DataType::kText, 0, {}, {}, {}, {}});
  for (std::size_t c : plan.mapped) {
    if (cols[c].attributes & ostrel::kFieldKey) continue;
    ostrel::ColumnInfo original = cols[c];
    original.attributes = ostrel::kFieldNullable;
    original.name += "_original";
    out.push_back(std::move(original));
  }
  return out;
}

void AppendCell(ostrel::Recordset& out, std::size_t col, const ostrel::Variant& v) {
  if (v.IsNull() || v.IsEmpty())
    ostrel::RecordsetInternal::AppendNull(out, col);
  else
    ostrel::RecordsetInternal::AppendValue(out, col, v);
}

// Writes exactly one cell per column of ConflictColumns, with col advancing at each step. A skip
// condition changed in one of the two functions must change in the other, or later values land
// under the wrong names.
void AppendConflict(ostrel::Recordset& out, const RowSource& from, const TablePlan& plan,
                    const ConflictRow& c) {
  const bool insert = c.row->op == ostrel::RowOp::kInsert;
  // A pending row without values of its own shows its baseline as the client's side.
  const auto& values = c.row->values.empty() ? c.row->baseline : c.row->values;
  std::size_t col = 0;
  // An update or delete is named by the key the client read: if the client changed id from 4 to 9,
  // the cell holds 4. A new row has only the key in its values.
  for (std::size_t k : plan.keys)
    AppendCell(out, col++, insert ? values[k] : c.row->baseline[k]);
  ostrel::RecordsetInternal::AppendBool(out, col++, c.server.empty());
  // Two indexes are in play: m counts positions in plan.mapped, the layout of c.server, while i is
  // the column's position in from.columns, the layout of the pending row. m must also advance over
  // skipped key columns, or the server values would shift.
  for (std::size_t m = 0; m < plan.mapped.size(); ++m) {
    std::size_t i = plan.mapped[m];
    if (from.columns[i].attributes & ostrel::kFieldKey) continue;
    AppendCell(out, col++, values[i]);
    AppendCell(out, col++, c.server.empty() ? ostrel::Variant::MakeNull() : c.server[m]);
  }
  ostrel::RecordsetInternal::AppendText(out, col++,
                                        insert                                ? "insert"
                                        : c.row->op == ostrel::RowOp::kDelete ? "delete"
                                                                              : "update");
  for (std::size_t i : plan.mapped)
    if (!(from.columns[i].attributes & ostrel::kFieldKey))
      AppendCell(out, col++, insert ? ostrel::Variant::MakeNull() : c.row->baseline[i]);
  ostrel::RecordsetInternal::EndRow(out);
}

}  // namespace

// Each ConflictRow::row is dereferenced here, so it must be non-null and its pending row must
// still exist during the call. An empty `rows` gives a recordset with columns and no rows.
ostrel::RecordsetPtr MakeConflictRecordset(const RowSource& from, const TablePlan& plan,
                                           const std::vector<ConflictRow>& rows) {
  auto out = std::make_shared<ostrel::Recordset>(
      ConflictColumns(from, plan),
      "The conflict recordset reports rows that someone else changed; it cannot be edited. "
      "Resolve the conflicts on the bar's recordset (keep yours or take theirs) instead.");
  ostrel::RecordsetInternal::Reserve(*out, rows.size());
  for (const ConflictRow& c : rows)
    AppendConflict(*out, from, plan, c);
  ostrel::RecordsetInternal::FinishLoad(*out);
  out->setSource(from.source);
  return out;
}

// The two vectors run in parallel: `values` needs at least as many entries as `names`, none of
// them a null pointer. No names gives an empty string.
std::string KeyText(const std::vector<std::string>& names,
                    const std::vector<const ostrel::Variant*>& values) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i ? ", " : "") + names[i] + " = " + ValueText(*values[i]);
  return out;
}

// What happened to a conflict row, from the columns that say so.
static std::string WhatHappened(const ostrel::Recordset& conflicts, std::int64_t r) {
  std::string change, gone;
  for (std::size_t i = 0; i < conflicts.Columns().size(); ++i) {
    if (conflicts.Columns()[i].name == "client_change") change = conflicts.ValueAt(r, i).ToText();
    if (conflicts.Columns()[i].name == "deleted_on_server")
      gone = conflicts.ValueAt(r, i) == ostrel::Variant(true) ? "1" : "";
  }
  // The insert case comes first because its wording holds whatever the deleted flag says; for
  // updates and deletes a vanished row takes precedence over a changed one.
  if (change == "insert") return " is taken by a row someone else added";
  if (!gone.empty()) return " was deleted";
  return change == "delete" ? " was changed (you deleted it)" : " was changed";
}

// Works from the recordset alone, by column names and the key flag, so it needs neither the table
// plan nor the pending rows that produced the conflicts.
std::string ConflictDescription(const ostrel::Recordset& conflicts) {
  std::vector<std::size_t> key_cols;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < conflicts.Columns().size(); ++i)
    if (conflicts.Columns()[i].attributes & ostrel::kFieldKey) {
      key_cols.push_back(i);
      names.push_back(conflicts.Columns()[i].name);
    }
  const std::int64_t count = conflicts.RecordCount();
  std::string keys;
  for (std::int64_t r = 0; r < count && r < static_cast<std::int64_t>(kKeysNamed); ++r) {
    std::vector<ostrel::Variant> held;
    for (std::size_t k : key_cols)
      held.push_back(conflicts.ValueAt(r, k));
    // The pointers are taken only once `held` has stopped growing; taking them while filling it
    // could leave them dangling after a reallocation.
    std::vector<const ostrel::Variant*> ptrs;
    for (const auto& v : held)
      ptrs.push_back(&v);
    // Two rows might read "id = 4 was changed; id = 7 was deleted".
    keys += (r ? "; " : "") + KeyText(names, ptrs) + WhatHappened(conflicts, r);
  }
  if (count > static_cast<std::int64_t>(kKeysNamed))
    keys += "; and " + std::to_string(count - kKeysNamed) + " more";
  return std::to_string(count) +
         (count == 1 ? " row was changed by someone else since you read it ("
                     : " rows were changed by someone else since you read them (") +
         keys +
         "). Nothing of this batch was saved and none of your changes is lost: for each such "
         "row choose whether to keep yours or take theirs (Resolve conflicts), then save "
         "again.";
}

}  // namespace corvel
