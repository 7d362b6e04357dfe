// ostrel::ConflictSet: the rows of a batch that conflicted on the server, with three
// values per field (the original the user started from, the user's own, the
// server's current one) and the user's resolution of each. Resolving a row rewrites
// it in its recordset so that sending again succeeds and does exactly what was
// chosen: each field the user keeps or types gets the server's value as its new
// baseline (the optimistic check then holds unless someone changes the row again,
// which is a new conflict); a field left unresolved keeps its old baseline, so
// nothing is overwritten without a choice.
//
// The kinds of conflict and what the two choices mean:
// - kChangedOnServer (the user changed the row, so did someone else): per field,
//   keep mine (overwrite theirs), take theirs (drop mine) or a typed value.
// - kKeyTaken (the user's new row carries a key another row has meanwhile): per
//   field as above; the new row becomes that server row with the chosen values.
// - kDeletedOnServer (the user changed or deleted a row someone else deleted): keep
//   mine re-inserts the user's row; take theirs drops it (both drop a deletion).
// - kChangedDeletedHere (the user deleted a row someone else changed): keep mine
//   deletes it anyway; take theirs keeps their row and drops the deletion.
//
// A field that only the server changed is taken from the server and a field that
// only the user changed is kept, without asking; only a field that both changed to
// different values waits for a choice (NeedsChoice). A row is written into the
// recordset when every field of it is resolved (row kinds: when the row is). The
// set keeps a copy of the values and names rows by bookmark; it does not hold the
// recordset, which each resolving call takes. Failures throw ostrel::Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/bookmark.h"
#include "ostrel/recordset.h"
#include "ostrel/variant.h"

namespace ostrel {

enum class ConflictKind : std::uint8_t {
  kChangedOnServer,
  kKeyTaken,
  kDeletedOnServer,
  kChangedDeletedHere,
};

enum class Resolution : std::uint8_t { kNone, kKeepMine, kTakeTheirs, kTyped };

struct FieldConflict {
  std::size_t field = 0;  // column index in the recordset
  Variant original;       // null for a new row
  Variant mine;
  Variant theirs;  // null when the row is gone on the server
  Resolution resolution = Resolution::kNone;
  Variant typed;  // the value chosen with Resolution::kTyped
  // The user's and the server's values differ (what a conflict view shows).
  bool Differs() const { return !(mine == theirs); }
  // Both changed this field, to different values.
  bool NeedsChoice() const { return Differs() && !(mine == original) && !(theirs == original); }
  // The value the row gets once resolved.
  const Variant& Chosen() const;
};

struct RowConflict {
  Bookmark bookmark;  // the row in the recordset
  ConflictKind kind = ConflictKind::kChangedOnServer;
  RowOp change = RowOp::kUpdate;  // what the user did to the row
  std::string key;                // the row named by its key: "id = 2"
  std::vector<FieldConflict> fields;
  Resolution resolution = Resolution::kNone;  // row kinds; field kinds once all chosen
  bool resolved = false;                      // written into the recordset
  bool PerField() const {
    return kind == ConflictKind::kChangedOnServer || kind == ConflictKind::kKeyTaken;
  }
  // A sentence for the user: which row, what happened, what the choices are.
  std::string Describe() const;
};

class ConflictSet {
 public:
  // Matches each row of a conflict recordset (SendBatchConf's layout) with the
  // pending row of `rs` it came from, by key. Rows that match nothing are left out.
  static ConflictSet FromRecordset(const Recordset& rs, const Recordset& conflicts);

  // Adds one conflict of the pending row `row` of `rs`; `fields` are the columns the
  // server compares; `theirs` is empty when the row is gone on the server.
  void Add(const Recordset& rs, const Bookmark& row, const std::vector<std::size_t>& fields,
           const std::vector<Variant>& original, const std::vector<Variant>& mine,
           const std::vector<Variant>& theirs);

  const std::vector<RowConflict>& Rows() const { return rows_; }
  bool Empty() const { return rows_.empty(); }
  std::size_t UnresolvedCount() const;

  // `index` is a position in Rows(); `field` a column index of the recordset.
  void ResolveField(Recordset& rs, std::size_t index, std::size_t field, Resolution resolution,
                    const Variant& typed = {});
  // Every unresolved field of the row (or the row itself, for the row kinds).
  void ResolveRow(Recordset& rs, std::size_t index, Resolution resolution);
  // Every unresolved row and field ("apply to all").
  void ResolveAll(Recordset& rs, Resolution resolution);
  // Forgets the conflict of a row whose change the user took back.
  void Remove(const Bookmark& row);

 private:
  RowConflict& At(std::size_t index);
  void SetRow(RowConflict& row, Resolution resolution);
  void ApplyIfComplete(Recordset& rs, RowConflict& row);

  std::vector<RowConflict> rows_;
};

// "id = 2" or "a = 1, b = 'x'" for the key columns of `rs` in `values`; a new row
// whose key is not filled in yet is "a new row".
std::string RowKeyText(const Recordset& rs, const std::vector<Variant>& values);

}  // namespace ostrel
