// Pending changes carried onto a reloaded recordset; see carry_changes.h.
#include "ostrel/carry_changes.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "row_revision.h"

namespace ostrel {
namespace {

// Replays pending changes onto a freshly loaded recordset, matching rows by primary key. The
// constructor indexes the fresh rows by key, and Run carries the old recordset's pending rows and
// then those in `more`, with one handler per operation. A handler edits the fresh recordset
// through RowRevision, notes in moved_ where the row went if it has a place there, and either
// counts the change as applied or adds a conflict. Run then finds the current row again and calls
// Finish after the last edit.
class Carrier {
 public:
  Carrier(const Recordset& old, Recordset& fresh) : old_(old), fresh_(fresh) {
    for (std::size_t c = 0; c < fresh.Columns().size(); ++c) {
      const ColumnInfo& col = fresh.Columns()[c];
      if (col.attributes & kFieldKey)
        keys_.push_back(c);
      else if (col.attributes & kFieldUpdatable)
        fields_.push_back(c);
    }
    // Values pass between the two recordsets by column position, so the counts must agree; without
    // a key no old row could be matched to a fresh one.
    if (keys_.empty() || old.Columns().size() != fresh.Columns().size())
      throw Error(kErrFeatureNotAvailable,
                  "Changes can be kept over a refresh only for a record source with a primary "
                  "key, opened with FetchMetaData; send or undo them first, then refresh.");
    for (std::size_t r = 0; r < RowRevision::RowCount(fresh); ++r)
      by_key_.emplace(KeyOf(RowRevision::BaselineRow(fresh, r)), r);
  }

  CarryResult Run(const std::vector<PendingRow>& more);

 private:
  // The type goes in with the text so that an integer 1 and a text 1 give different keys.
  std::string KeyOf(const std::vector<Variant>& values) const {
    std::string out;
    for (std::size_t c : keys_)
      out += std::to_string(static_cast<int>(values[c].Type())) + ':' + values[c].ToText() + '\x1f';
    return out;
  }
  std::optional<std::size_t> Find(const std::vector<Variant>& values) const {
    auto it = by_key_.find(KeyOf(values));
    if (it == by_key_.end()) return std::nullopt;
    return it->second;
  }
  void Carry(const PendingRow& p);
  void CarryInsert(const PendingRow& p);
  void CarryUpdate(const PendingRow& p);
  void CarryDelete(const PendingRow& p);
  // Bookmark ids count from 1 and rows from 0, so row 4 is Bookmark 5. An empty `theirs` means
  // that the server no longer has the row.
  void Conflict(std::size_t row, const PendingRow& p, const std::vector<Variant>& theirs) {
    result_.conflicts.Add(fresh_, Bookmark(row + 1), fields_, p.baseline, p.values, theirs);
  }

  const Recordset& old_;
  Recordset& fresh_;
  std::vector<std::size_t> keys_, fields_;
  std::unordered_map<std::string, std::size_t> by_key_;
  std::unordered_map<std::uint64_t, std::size_t> moved_;  // old row id -> fresh row
  CarryResult result_;
};

void Carrier::CarryInsert(const PendingRow& p) {
  // The row is appended even when its key is taken, so the conflict refers to the user's new row
  // and not to the one that holds the key.
  std::size_t row = RowRevision::Append(fresh_, p.values, {});
  moved_[p.row_id] = row;
  bool whole_key = true;
  for (std::size_t c : keys_)
    whole_key = whole_key && !p.values[c].IsNull();
  // A key with a null part is not complete and cannot clash yet. by_key_ is filled only in the
  // constructor, so rows appended while carrying are not found here.
  auto taken = whole_key ? Find(p.values) : std::nullopt;
  if (taken)
    Conflict(row, p, RowRevision::BaselineRow(fresh_, *taken));
  else
    ++result_.applied;
}

void Carrier::CarryUpdate(const PendingRow& p) {
  // The baseline is searched, not the values, because the update may have changed the key itself.
  auto found = Find(p.baseline);
  if (!found) {
    std::size_t row = RowRevision::Append(fresh_, p.values, p.baseline);
    moved_[p.row_id] = row;
    Conflict(row, p, {});
    return;
  }
  moved_[p.row_id] = *found;
  const std::vector<Variant> theirs = RowRevision::BaselineRow(fresh_, *found);
  bool clean = true;
  for (std::size_t c = 0; c < p.changed.size(); ++c) {
    // With baseline 4 and mine 5, theirs 4 gives 5 over 4 and stays clean; theirs 5 leaves nothing
    // to do; theirs 6 gives 5 over the old 4 and a conflict.
    if (!p.changed[c] || theirs[c] == p.values[c]) continue;
    const bool holds = theirs[c] == p.baseline[c];
    clean = clean && holds;
    // A field someone else changed keeps the old baseline, so that sending it
    // conflicts until the user chooses.
    RowRevision::SetCell(fresh_, *found, c, p.values[c], holds ? theirs[c] : p.baseline[c]);
  }
  if (clean)
    ++result_.applied;
  else
    Conflict(*found, p, theirs);
}

void Carrier::CarryDelete(const PendingRow& p) {
  auto found = Find(p.baseline);
  if (!found) {
    ++result_.applied;  // gone already
    return;
  }
  moved_[p.row_id] = *found;
  const std::vector<Variant> theirs = RowRevision::BaselineRow(fresh_, *found);
  bool clean = true;
  for (std::size_t c : fields_)
    clean = clean && theirs[c] == p.baseline[c];
  // Value and baseline both go back to what the user had read, so the deletion stays measured
  // against the old row and not against the other user's values.
  if (!clean)
    for (std::size_t c : fields_)
      RowRevision::SetCell(fresh_, *found, c, p.baseline[c], p.baseline[c]);
  RowRevision::MarkDeleted(fresh_, *found);
  if (clean)
    ++result_.applied;
  else
    Conflict(*found, p, theirs);
}

void Carrier::Carry(const PendingRow& p) {
  if (p.op == RowOp::kInsert) CarryInsert(p);
  if (p.op == RowOp::kUpdate) CarryUpdate(p);
  if (p.op == RowOp::kDelete) CarryDelete(p);
}

CarryResult Carrier::Run(const std::vector<PendingRow>& more) {
  for (std::size_t row : RowRevision::PendingIndexes(old_))
    Carry(RowRevision::Pending(old_, row));
  for (PendingRow p : more) {
    if (p.values.size() != fresh_.Columns().size() ||
        (p.op != RowOp::kInsert && p.baseline.size() != p.values.size()))
      throw Error(kErrInvalidArgument, "A kept change does not fit the record source's columns.");
    p.row_id = 0;  // a row of another recordset: it names no row of `old`
    Carry(p);
  }
  if (!old_.Bof() && !old_.Eof()) {
    const std::uint64_t id = old_.Bookmark().Id();
    auto it = moved_.find(id);
    // An old row without a carried change is not in moved_, so its baseline key is looked up
    // instead. If that fails too, result_.current is left as it was.
    std::optional<std::size_t> row;
    if (it != moved_.end())
      row = it->second;
    else
      row = Find(RowRevision::BaselineRow(old_, static_cast<std::size_t>(id) - 1));
    if (row) result_.current = Bookmark(*row + 1);
  }
  RowRevision::Finish(fresh_);
  return std::move(result_);
}

}  // namespace

CarryResult CarryPendingChanges(const Recordset& old, Recordset& fresh) {
  return CarryPendingChanges(old, fresh, {});
}

CarryResult CarryPendingChanges(const Recordset& old, Recordset& fresh,
                                const std::vector<PendingRow>& more) {
  if (fresh.PendingCount() != 0)
    throw Error(kErrInvalidArgument, "The reloaded recordset has changes of its own.");
  return Carrier(old, fresh).Run(more);
}

}  // namespace ostrel
