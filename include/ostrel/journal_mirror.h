// ostrel::JournalMirror: keeps a ChangeJournal equal to the pending rows of one
// recordset, as its sending side sees them (RecordsetInternal::PendingRowOf): a row being
// added is not a change until its AddNew is completed, and an edit held back counts
// as last committed. The caller says which rows may have changed (Touch, or
// TouchAll after operations on many rows: a send acknowledged, conflicts resolved,
// a refresh) and when to write (Flush); each Flush writes only the rows that differ
// from what the journal holds, in one transaction, so one accepted edit costs one
// row written whatever the size of the recordset.
//
// Only a recordset with the columns the journal was opened for is mirrored: another
// one (a host's own, put in the bar's place) counts as having nothing pending.
// The recordset must outlive the mirror or be replaced with Follow first. Failures
// of the journal throw ostrel::Error; the rows then count as not written.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ostrel/change_journal.h"
#include "ostrel/recordset.h"

namespace ostrel {

class JournalMirror {
 public:
  JournalMirror(std::unique_ptr<ChangeJournal> journal, std::vector<ColumnInfo> columns);

  ChangeJournal& Journal() { return *journal_; }
  // Mirrors `rs` from now on (null: no recordset, nothing pending); everything is
  // compared again at the next Flush.
  void Follow(const Recordset* rs);
  void Touch(std::uint64_t row_id);
  void TouchAll() { all_ = true; }
  // Writes the touched rows that changed, with `extra` (a batch in doubt set or
  // settled, the leftover dropped) in the same transaction.
  void Flush(JournalWrite extra = {});

 private:
  // The row as the sending side sees it; op kUnchanged when it is not pending.
  PendingRow Pending(std::uint64_t row_id) const;

  std::unique_ptr<ChangeJournal> journal_;
  std::vector<ColumnInfo> columns_;
  const Recordset* rs_ = nullptr;
  std::unordered_map<std::uint64_t, PendingRow> written_;
  std::vector<std::uint64_t> touched_;
  bool all_ = false;
};

}  // namespace ostrel
