// The journal of pending changes: opened for the record source once it is loaded,
// kept equal to mRS's pending rows from the recordset's notifications that follow
// each change (so that an accepted change is on the disk before the next user
// action), told the id of each batch the bar sends and cleared when the server's
// acknowledgement arrives, and offered back when the same record source is opened
// after a crash or a close that left changes unsent. A journal that fails is shown
// once and dropped: editing goes on without it.
#include <utility>

#include "ostrel/connection_identity.h"
#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::PassOver;

void Ostrel::setJournalEnabled(bool value) {
  journal_enabled_ = value;
  if (!value) CloseJournal();  // what is unsent stays in the file and is offered next time
}

void Ostrel::setJournalFolder(std::string value) {
  if (value == journal_folder_) return;
  journal_folder_ = std::move(value);
  CloseJournal();  // the next load opens the journal in the new folder
}

void Ostrel::CloseJournal() {
  journal_.reset();
  journal_name_.clear();
  WatchBatches();
}

// The Database tells the id of each batch it sends while it has a watcher, and over
// a direct connection records the batch in the target database for it: only while
// a journal is kept.
void Ostrel::WatchBatches() {
  if (!mDatabase) return;
  if (!journal_) return mDatabase->setBatchWatcher(nullptr);
  mDatabase->setBatchWatcher(
      [this](const std::string& batch_id, const std::vector<PendingRow>& rows) {
        JournalSending(batch_id, rows);
      });
}

const JournalLeftover& Ostrel::RestorableChanges() const {
  static const JournalLeftover nothing;
  return journal_ ? journal_->Journal().Leftover() : nothing;
}

template <class Step>
void Ostrel::JournalStep(Step&& step) {
  if (!journal_) return;
  try {
    step();
  } catch (const Error& e) {
    CloseJournal();
    try {
      throw Error(e.Number(), e.Description() +
                                  " Changes are not kept on disk until the record source is "
                                  "opened again.");
    } catch (const Error&) {
      ShowFailure();
    }
  }
}

// After a load: the journal of this server, connection and record source. The
// leftover of earlier sessions is offered once the journal follows the new rows.
void Ostrel::OpenJournal() {
  if (!journal_enabled_ || !mRS || mRS->IsReadOnly()) return;
  try {
    const std::string name =
        JournalFileName(corvel::ConnectionIdentity(Server(), Connect()), mRecordSource);
    if (journal_ && name == journal_name_) return;  // AssignRS made it follow the new rows
    CloseJournal();
    const std::string folder = journal_folder_.empty() ? DefaultJournalFolder() : journal_folder_;
    journal_ = std::make_unique<JournalMirror>(OpenChangeJournal(folder, name, mRS->Columns()),
                                               mRS->Columns());
    journal_name_ = name;
    WatchBatches();
  } catch (const Error&) {
    ShowFailure();  // the bar goes on without a journal
    return;
  }
  JournalFollow();
  const JournalLeftover& left = RestorableChanges();
  if (!left.problem.empty()) {
    try {
      throw Error(kErrPlatform, left.problem);
    } catch (const Error&) {
      ShowFailure();
    }
  }
  if (!left.Empty()) RestorableChangesFound.Raise();
}

void Ostrel::JournalFollow() {
  if (!journal_) return;
  journal_->Follow(mRS.get());
  JournalFlush();
}

void Ostrel::JournalFlush(JournalWrite extra) {
  if (journal_restoring_) return;  // RestoreChanges writes once the rows are carried over
  // The rows a send acknowledges leave with the batch's settling (JournalSent), in
  // one write: left alone, a crash after it would leave the batch in doubt without
  // the rows it was sent from, which a restore would then take back.
  if (journal_sending_ && !extra.set_in_doubt) return;
  JournalStep([&] { journal_->Flush(std::move(extra)); });
}

void Ostrel::JournalAll(JournalWrite extra) {
  if (!journal_) return;
  journal_->TouchAll();
  JournalFlush(std::move(extra));
}

void Ostrel::JournalTouchCurrent() {
  PassOver([&] {
    if (!mRS->Bof() && !mRS->Eof()) journal_->Touch(mRS->Bookmark().Id());
  });
}

// Before a change of mRS: the row it changes (current now; a delete moves off it).
// Undo and the like may change many rows.
void Ostrel::JournalWillChange(EventReasonEnum reason) {
  if (!journal_) return;
  JournalTouchCurrent();
  if (reason != adRsnFirstChange && reason != adRsnUpdate && reason != adRsnDelete &&
      reason != adRsnAddNew)
    journal_->TouchAll();
}

void Ostrel::FieldChangeComplete(std::size_t, ostrel::Recordset* pRecordset) {
  if (!journal_ || !mRS || pRecordset != mRS.get()) return;
  JournalTouchCurrent();  // further writes of a row send no WillChangeRecord
  JournalFlush();
}

// adRsnResynch: an acknowledgement or a resolution rewrote rows other than the current.
void Ostrel::RecordChangeComplete(EventReasonEnum adReason, ostrel::Recordset* pRecordset) {
  if (!journal_ || !mRS || pRecordset != mRS.get()) return;
  JournalTouchCurrent();
  if (adReason == adRsnResynch) journal_->TouchAll();
  JournalFlush();
}

void Ostrel::PendingChanged(ostrel::Recordset* pRecordset) {
  if (!journal_ || !mRS || pRecordset != mRS.get()) return;
  JournalFlush();
}

// The Database's batch watcher: a batch of mRS is about to go.
void Ostrel::JournalSending(const std::string& batch_id, const std::vector<PendingRow>& rows) {
  if (!journal_sending_) return;  // a host's own send through the same Database
  JournalWrite w;
  w.set_in_doubt = true;
  w.in_doubt = {batch_id, rows};
  JournalAll(std::move(w));
}

// After a send of mRS: what the server acknowledged is no longer pending and leaves
// the journal; with `settled` the batch's outcome is known (taken, or refused).
void Ostrel::JournalSent(bool settled) {
  journal_sending_ = false;
  JournalWrite w;
  w.clear_in_doubt = settled;
  JournalAll(std::move(w));
}

void Ostrel::RestoreChanges() {
  if (!journal_ || RestorableChanges().Empty()) return;
  if (busy_)
    throw Error(kErrPlatform,
                "The bar is still waiting for the server; nothing was restored. Try again "
                "once it has finished.");
  JournalLeftover left = RestorableChanges();
  std::vector<PendingRow> rows;
  bool unrecorded = false;  // a batch sent without a record: its outcome cannot be asked
  for (JournalSession& session : left.sessions) {
    for (const JournalBatch& batch : session.in_doubt) {
      if (batch.batch_id.empty()) {
        unrecorded = true;
        continue;
      }
      std::vector<RowAck> acks;
      bool applied = false;
      {
        control::BusyScope busy(busy_);
        applied = EnsureDatabase().BatchOutcome(batch.batch_id, batch.rows, acks);
      }
      if (applied) RebaseOnSent(session.rows, batch.rows, acks);
    }
    rows.insert(rows.end(), session.rows.begin(), session.rows.end());
  }
  // The carried rows and the leftover's removal are one write, so that a crash
  // between them neither loses nor doubles a change.
  journal_restoring_ = true;
  try {
    RefreshCarrying(rows);
  } catch (...) {
    journal_restoring_ = false;
    JournalAll();
    throw;
  }
  journal_restoring_ = false;
  JournalWrite w;
  w.drop_leftover = true;
  JournalAll(std::move(w));
  if (!unrecorded) return;
  try {
    throw Error(kErrPlatform,
                "A save was under way when this record source was last closed, and the database "
                "keeps no record of saves (this user may not create or write its table "
                "ostrel_client_batches). The changes are back as they were before that save: if "
                "it went through, its new rows would be added a second time. Check them before "
                "saving.");
  } catch (const Error&) {
    ShowFailure();
  }
}

void Ostrel::DiscardRestorableChanges() {
  JournalWrite w;
  w.drop_leftover = true;
  JournalFlush(std::move(w));
}

}  // namespace ostrel
