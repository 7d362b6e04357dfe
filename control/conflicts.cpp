// Conflicts and pending changes a user resolves: the conflicts of the last send,
// matched to mRS's rows and resolved field by field or row by row, the unsent
// changes listed and taken back, and a refresh that keeps them. These sit beside
// UpdateBatchConf and ConflictRecordset, which keep their own behaviour; like the
// property procedures, they pass failures back to the host.
#include "ostrel/carry_changes.h"
#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::PassOver;

// After a send: the conflicts it handed back (null: none).
void Ostrel::TakeConflicts(const RecordsetPtr& conflicts) {
  const bool had = !conflicts_.Empty();
  conflicts_ = conflicts && mRS ? ConflictSet::FromRecordset(*mRS, *conflicts) : ConflictSet{};
  if (had || !conflicts_.Empty()) ConflictsChanged.Raise();
}

// After a resolution or a revert. In UpdateTypeCurrent mode what is still pending
// goes at once, as every other accepted change does, once nothing waits for a choice.
void Ostrel::ConflictsMayBeDone() {
  ConflictsChanged.Raise();
  if (UpdateType() != UpdateTypeCurrent || conflicts_.UnresolvedCount() != 0) return;
  if (!mRS || mRS->PendingCount() == 0) {
    conflicts_ = {};
    return;
  }
  try {
    CommitToServer();
  } catch (...) {
    ShowFailure();
  }
}

void Ostrel::ResolveConflictField(std::size_t row, std::size_t field, Resolution resolution,
                                  const Variant& typed) {
  conflicts_.ResolveField(*RS(), row, field, resolution, typed);
  ConflictsMayBeDone();
}

void Ostrel::ResolveConflictRow(std::size_t row, Resolution resolution) {
  conflicts_.ResolveRow(*RS(), row, resolution);
  ConflictsMayBeDone();
}

void Ostrel::ResolveAllConflicts(Resolution resolution) {
  conflicts_.ResolveAll(*RS(), resolution);
  ConflictsMayBeDone();
}

bool Ostrel::SendAgain() {
  UpdateBatch(adAffectAll);
  return conflicts_.Empty() && mRS && mRS->PendingCount() == 0;
}

std::vector<PendingChange> Ostrel::PendingChanges() const {
  return mRS ? ListPendingChanges(*mRS) : std::vector<PendingChange>{};
}

void Ostrel::RevertChange(const Bookmark& row) {
  RevertPendingChange(*RS(), row);
  conflicts_.Remove(row);
  ConflictsMayBeDone();
}

void Ostrel::RevertAllChanges() {
  RevertAllPendingChanges(*RS());
  conflicts_ = {};
  ConflictsChanged.Raise();
}

// A consumer asks for the default data member while RefreshKeepingChanges runs (or
// nobody did): mRS becomes the refreshed recordset, once, bookkept as a load.
void Ostrel::TakeRefreshed() {
  if (!refreshed_) return;
  AssignRS(std::move(refreshed_));
  refreshed_.reset();
  PositionLoadedRecordset();
}

void Ostrel::RefreshKeepingChanges() {
  RefreshCarrying({});
}

// RefreshKeepingChanges, also carrying `more` (changes a journal kept) onto the fresh rows.
void Ostrel::RefreshCarrying(const std::vector<PendingRow>& more) {
  if (mRecordSource.empty())
    throw Error(kErrInvalidArgument, "RecordSource is empty: there is nothing to refresh.");
  if (busy_)
    throw Error(kErrPlatform,
                "The bar is still waiting for the server; nothing was refreshed. Try again "
                "once it has finished.");
  const RecordsetPtr held = RS();  // alive while its changes are carried over
  const ostrel::Recordset& old = *held;
  RecordsetPtr fresh;
  {
    control::BusyScope busy(busy_);
    fresh = EnsureDatabase().OpenRecordset(mRecordSource);
  }
  if (!fresh) throw Error(kErrObjectClosed, "The record source gave no recordset to refresh.");
  CarryResult carried = CarryPendingChanges(old, *fresh, more);
  refreshed_ = std::move(fresh);
  refreshing_ = true;
  const auto settle = [&] {
    refreshing_ = false;
    TakeRefreshed();  // also when no consumer is bound
    conflicts_ = std::move(carried.conflicts);
  };
  try {
    platform_.Container().DataMemberChanged("");
  } catch (...) {
    settle();
    throw;
  }
  settle();
  if (!carried.current.IsEmpty()) PassOver([&] { RS()->setBookmark(carried.current); });
  ConflictsChanged.Raise();
}

}  // namespace ostrel
