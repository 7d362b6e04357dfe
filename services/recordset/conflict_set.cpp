// Conflicts a user resolves; see conflict_set.h. Resolving writes through
// RowRevision, so the recordset's pending state stays derived from baselines.
#include "ostrel/conflict_set.h"

#include <optional>
#include <unordered_map>

#include "row_revision.h"

namespace ostrel {
namespace {

// Keeps the rows on which the user's pending changes and the server disagree, and writes the
// user's choices back into the recordset. FromRecordset matches the server's conflict rows to
// pending rows by key and passes each match to Add. ResolveField, ResolveRow and ResolveAll record
// choices, after which ApplyIfComplete waits until the row has those it needs, edits the recordset
// and marks the conflict resolved. From then on At refuses that conflict.
std::vector<std::size_t> KeyColumns(const Recordset& rs) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < rs.Columns().size(); ++c)
    if (rs.Columns()[c].attributes & kFieldKey) out.push_back(c);
  return out;
}

std::string ValueText(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return "NULL";
  if (v.Type() == DataType::kText) return "'" + v.AsText() + "'";
  return v.ToText();
}

// A map key for a row's key values: the type and text of each.
std::string KeyString(const std::vector<Variant>& values) {
  std::string out;
  for (const Variant& v : values)
    out += std::to_string(static_cast<int>(v.Type())) + ':' + v.ToText() + '\x1f';
  return out;
}

std::optional<std::size_t> ColumnNamed(const Recordset& rs, const std::string& name) {
  for (std::size_t c = 0; c < rs.Columns().size(); ++c)
    if (rs.Columns()[c].name == name) return c;
  return std::nullopt;
}

std::size_t RowOf(const Recordset& rs, const Bookmark& b) {
  // Bookmark ids count from 1, so id 5 is row 4. For id 0 the subtraction wraps round, and the
  // test for 0 comes first so that such an index is not looked up.
  const std::size_t row = static_cast<std::size_t>(b.Id()) - 1;
  if (b.Id() == 0 || !RowRevision::Exists(rs, row))
    throw Error(kErrInvalidArgument,
                "The conflicting row is no longer in this recordset (it was reloaded or "
                "dropped); send the changes again to see the conflicts that are left.");
  return row;
}

ConflictKind KindOf(RowOp change, bool gone) {
  // Tested first, because a row gone from the server gets the same kind whether the user changed
  // or deleted it.
  if (gone) return ConflictKind::kDeletedOnServer;
  if (change == RowOp::kInsert) return ConflictKind::kKeyTaken;
  if (change == RowOp::kDelete) return ConflictKind::kChangedDeletedHere;
  return ConflictKind::kChangedOnServer;
}

}  // namespace

// A field still without a resolution falls to the default and gives the user's value.
const Variant& FieldConflict::Chosen() const {
  switch (resolution) {
    case Resolution::kTakeTheirs:
      return theirs;
    case Resolution::kTyped:
      return typed;
    default:
      return mine;
  }
}

std::string RowConflict::Describe() const {
  switch (kind) {
    case ConflictKind::kChangedOnServer:
      return "Someone else changed the row " + key +
             " since you read it. For each field that you both changed, keep yours or take "
             "theirs, then save again.";
    case ConflictKind::kKeyTaken:
      return "Someone else added a row with " + key +
             " meanwhile. Keep yours to save your values into that row, or take theirs to "
             "drop your new row.";
    case ConflictKind::kDeletedOnServer:
      if (change == RowOp::kDelete)
        return "Someone else deleted the row " + key +
               " as well; either choice drops your deletion.";
      return "Someone else deleted the row " + key +
             ". Keep yours to add it again with your values, or take theirs to drop your "
             "changes.";
    case ConflictKind::kChangedDeletedHere:
      return "Someone else changed the row " + key +
             " that you deleted. Keep yours to delete it anyway, or take theirs to keep their "
             "row.";
  }
  return key;
}

// Names a row for messages: keys id 7 and lang en give "id = 7, lang = 'en'". A null key part
// means that the key is not complete yet, so the row is called new.
std::string RowKeyText(const Recordset& rs, const std::vector<Variant>& values) {
  std::string out;
  for (std::size_t c : KeyColumns(rs)) {
    if (values.at(c).IsNull()) return "a new row";
    out += (out.empty() ? "" : ", ") + rs.Columns()[c].name + " = " + ValueText(values[c]);
  }
  return out.empty() ? "without a key" : out;
}

// Expects `conflicts` to hold the key columns under their own names, each compared field under its
// name and again with _server added, and optionally a deleted_on_server column. Columns are
// matched by name, so their order may differ from that in `rs`.
ConflictSet ConflictSet::FromRecordset(const Recordset& rs, const Recordset& conflicts) {
  std::vector<std::size_t> key_cols;  // in `conflicts`
  std::vector<std::size_t> rs_keys;   // the same keys in `rs`
  for (std::size_t i = 0; i < conflicts.Columns().size(); ++i) {
    if (!(conflicts.Columns()[i].attributes & kFieldKey)) continue;
    if (auto c = ColumnNamed(rs, conflicts.Columns()[i].name)) {
      key_cols.push_back(i);
      rs_keys.push_back(*c);
    }
  }
  std::vector<std::size_t> fields, server_cols;
  for (std::size_t c = 0; c < rs.Columns().size(); ++c) {
    auto server = ColumnNamed(conflicts, rs.Columns()[c].name + "_server");
    if (!server || !ColumnNamed(conflicts, rs.Columns()[c].name)) continue;
    fields.push_back(c);
    server_cols.push_back(*server);
  }
  auto gone_col = ColumnNamed(conflicts, "deleted_on_server");

  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t row : RowRevision::PendingIndexes(rs)) {
    PendingRow p = RowRevision::Pending(rs, row);
    if (p.op == RowOp::kUnchanged) continue;
    // An insert is known by its new values. Other changes go by the baseline, since the user may
    // have edited the key and the server still has the old one.
    const auto& from = p.op == RowOp::kInsert ? p.values : p.baseline;
    std::vector<Variant> key;
    for (std::size_t c : rs_keys)
      key.push_back(from[c]);
    // If two pending rows have equal keys, emplace keeps the first.
    by_key.emplace(KeyString(key), row);
  }

  ConflictSet out;
  for (std::int64_t r = 0; r < conflicts.RecordCount(); ++r) {
    std::vector<Variant> key;
    for (std::size_t i : key_cols)
      key.push_back(conflicts.ValueAt(r, i));
    auto it = by_key.find(KeyString(key));
    if (it == by_key.end()) continue;
    PendingRow p = RowRevision::Pending(rs, it->second);
    const bool gone = gone_col && conflicts.ValueAt(r, *gone_col) == Variant(true);
    std::vector<Variant> theirs;
    // Left empty for a deleted row, which is how Add tells that it is gone. Otherwise it is as
    // wide as `rs`, with nulls in the columns not compared, because Add indexes it by the column
    // numbers of `rs`.
    if (!gone) {
      theirs.assign(rs.Columns().size(), Variant::MakeNull());
      for (std::size_t f = 0; f < fields.size(); ++f)
        theirs[fields[f]] = conflicts.ValueAt(r, server_cols[f]);
    }
    out.Add(rs, Bookmark(p.row_id), fields, p.baseline, p.values, theirs);
  }
  return out;
}

void ConflictSet::Add(const Recordset& rs, const Bookmark& row,
                      const std::vector<std::size_t>& fields, const std::vector<Variant>& original,
                      const std::vector<Variant>& mine, const std::vector<Variant>& theirs) {
  RowConflict c;
  c.bookmark = row;
  // The operation is read from the recordset, so the change must already be pending there before
  // Add is called; RowOf throws if the row does not exist.
  c.change = RowRevision::Pending(rs, RowOf(rs, row)).op;
  c.kind = KindOf(c.change, theirs.empty());
  c.key = RowKeyText(rs, c.change == RowOp::kInsert ? mine : original);
  for (std::size_t f : fields) {
    FieldConflict fc;
    fc.field = f;
    fc.original = original.empty() ? Variant::MakeNull() : original.at(f);
    fc.mine = mine.at(f);
    fc.theirs = theirs.empty() ? Variant::MakeNull() : theirs.at(f);
    // Fields that need no choice are settled at once. Mine 4 over original 4 is no edit, so a
    // theirs of 6 is taken; mine 5 over original 4 is kept.
    if (!fc.NeedsChoice())
      fc.resolution = fc.mine == fc.original ? Resolution::kTakeTheirs : Resolution::kKeepMine;
    c.fields.push_back(std::move(fc));
  }
  rows_.push_back(std::move(c));
}

std::size_t ConflictSet::UnresolvedCount() const {
  std::size_t n = 0;
  for (const RowConflict& r : rows_)
    n += !r.resolved;
  return n;
}

RowConflict& ConflictSet::At(std::size_t index) {
  if (index >= rows_.size())
    throw Error(kErrInvalidArgument, "There is no conflict number " + std::to_string(index) +
                                         "; there are " + std::to_string(rows_.size()) + ".");
  RowConflict& row = rows_[index];
  // A resolved conflict has already been written into the recordset, and applying it again would
  // work on a row whose state has moved on.
  if (row.resolved)
    throw Error(kErrInvalidArgument, "The conflict on the row " + row.key +
                                         " is resolved already; send the changes again.");
  return row;
}

void ConflictSet::ResolveField(Recordset& rs, std::size_t index, std::size_t field,
                               Resolution resolution, const Variant& typed) {
  RowConflict& row = At(index);
  if (!row.PerField())
    throw Error(kErrInvalidArgument,
                "The row " + row.key + " is resolved as a whole: keep yours or take theirs.");
  for (FieldConflict& f : row.fields) {
    if (f.field != field) continue;
    if (resolution == Resolution::kTyped) {
      const ColumnInfo& col = rs.Columns().at(field);
      // Converted before the resolution is set, so if the conversion throws the field's earlier
      // choice still stands.
      f.typed = typed.IsNull() || typed.IsEmpty() ? Variant::MakeNull() : typed.ConvertTo(col.type);
    }
    // kNone is accepted here and takes a choice back; ApplyIfComplete then returns without
    // touching the recordset.
    f.resolution = resolution;
    ApplyIfComplete(rs, row);
    return;
  }
  throw Error(kErrItemNotFound, "The field number " + std::to_string(field) +
                                    " is not one the server compares for the row " + row.key + ".");
}

void ConflictSet::SetRow(RowConflict& row, Resolution resolution) {
  if (resolution == Resolution::kTyped || resolution == Resolution::kNone)
    throw Error(kErrInvalidArgument,
                "A whole row is resolved by keeping yours or taking theirs; type a value for "
                "one field at a time.");
  if (!row.PerField()) {
    row.resolution = resolution;
    return;
  }
  // Only open fields are filled, so choices made one by one, and those Add settled, survive a
  // choice for the whole row.
  for (FieldConflict& f : row.fields)
    if (f.resolution == Resolution::kNone) f.resolution = resolution;
}

void ConflictSet::ResolveRow(Recordset& rs, std::size_t index, Resolution resolution) {
  RowConflict& row = At(index);
  SetRow(row, resolution);
  ApplyIfComplete(rs, row);
}

void ConflictSet::ResolveAll(Recordset& rs, Resolution resolution) {
  // Resolved rows are skipped because At would throw for them and end the loop early.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (!rows_[i].resolved) ResolveRow(rs, i, resolution);
}

void ConflictSet::Remove(const Bookmark& row) {
  std::erase_if(rows_, [&](const RowConflict& c) { return c.bookmark.Id() == row.Id(); });
}

// Does nothing until the choices are complete, so it can be called after each one.
void ConflictSet::ApplyIfComplete(Recordset& rs, RowConflict& row) {
  if (row.PerField()) {
    for (const FieldConflict& f : row.fields)
      if (f.resolution == Resolution::kNone) return;
    // Marks the row as decided; the single fields may still take theirs, as their values come from
    // Chosen.
    row.resolution = Resolution::kKeepMine;
  } else if (row.resolution == Resolution::kNone) {
    return;
  }
  // Throws for a row that is gone before anything is edited, so the conflict stays unresolved.
  const std::size_t r = RowOf(rs, row.bookmark);
  const bool mine = row.resolution == Resolution::kKeepMine;
  switch (row.kind) {
    case ConflictKind::kKeyTaken:
      // The key exists on the server, so the insert has to become a change of that row before the
      // cells below get the server's values as baseline.
      RowRevision::MakeExisting(rs, r);
      [[fallthrough]];
    case ConflictKind::kChangedOnServer:
      // The baseline becomes theirs whatever was chosen. Keeping 5 against theirs 6 leaves 5
      // pending over 6, while taking theirs gives 6 over 6 and nothing to send for that field.
      for (const FieldConflict& f : row.fields)
        RowRevision::SetCell(rs, r, f.field, f.Chosen(), f.theirs);
      break;
    case ConflictKind::kDeletedOnServer:
      // Keeping an edit means adding the row again. A deletion has nothing left to delete, so its
      // row is dropped under either choice.
      if (mine && row.change != RowOp::kDelete)
        RowRevision::MakeNew(rs, r);
      else
        RowRevision::Drop(rs, r);
      break;
    case ConflictKind::kChangedDeletedHere:
      // The row is first brought back with the server's values as both value and baseline, which
      // is the end state for taking theirs. Keeping mine then deletes it again, now measured
      // against the server's current row.
      RowRevision::Undelete(rs, r);
      for (const FieldConflict& f : row.fields)
        RowRevision::SetCell(rs, r, f.field, f.theirs, f.theirs);
      if (mine) RowRevision::MarkDeleted(rs, r);
      break;
  }
  // Set only after the edits, so a step that throws leaves the conflict open.
  row.resolved = true;
  RowRevision::Finish(rs);
}

}  // namespace ostrel
