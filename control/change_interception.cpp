// Change interception and deferred commits: every WillChangeRecord of mRS raises
// BeforeInsert, BeforeUpdate or BeforeDelete with the notification's own status, and
// records what must follow once the change is made; the one-shot timers tmrUpdate
// (the commit) and tmrGetBookmark (re-reading the first or last bookmark after a
// delete) do it from the event loop. Nothing here lets a failure escape: what the
// notification handler and the commits cannot do is shown in the message box.
#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::BookmarksEqual;
using control::Holds;
using control::PassOver;

enum PendingCommit : std::int32_t { kCommitInsert = 0, kCommitUpdate = 1 };

namespace {

// Whether the current row is one the server does not have yet; false when that
// cannot be read.
bool RowIsNew(const Recordset& rs) {
  try {
    return rs.EditMode() == adEditAdd || (rs.Status() & adRecNew) != 0;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

void Ostrel::WillChangeRecord(EventReasonEnum adReason, std::int32_t, std::int32_t& adStatus,
                              ostrel::Recordset* pRecordset) {
  if (!mRS || pRecordset != mRS.get()) return;  // only mRS is watched
  if (busy_) {                                  // no change is made while a server call runs
    adStatus = adStatusCancel;
    return;
  }
  JournalWillChange(adReason);
  try {
    HandleWillChange(adReason, adStatus, mRS);
  } catch (...) {
    ShowFailure();  // the handling ends at the failing step
  }
}

void Ostrel::HandleWillChange(EventReasonEnum adReason, std::int32_t& adStatus, RecordsetPtr rs) {
  switch (adReason) {
    case adRsnDelete:
      if (!mSuppressDelete) HandleDelete(adStatus, rs);
      break;
    case adRsnUpdate:
    case adRsnFirstChange:
      if (mSuppressEvents) break;  // the component's own writes
      if (mChangeRefused)
        adStatus = adStatusCancel;  // refused already; the host is asked again after a move
      else
        HandleUpdate(adStatus, rs);
      break;
    default:
      break;  // adRsnAddNew only marks what follows; other reasons are not watched
  }
  sAddNewSeen = (adReason == adRsnAddNew);
}

// An update or first change straight after an AddNew is the new row's insert, and
// so is any change of a row the server does not have yet, whatever completes it.
void Ostrel::HandleUpdate(std::int32_t& adStatus, RecordsetPtr& rs) {
  const bool is_new = sAddNewSeen || RowIsNew(*rs);
  if (is_new) {
    RaiseChange(BeforeInsert, rs, adStatus);
    if (adStatus == adStatusOK) {
      mPendingCommit = kCommitInsert;
      tmrUpdate->setEnabled(true);
    }
    return;
  }
  RaiseChange(BeforeUpdate, rs, adStatus);
  if (adStatus == adStatusOK) {
    mPendingCommit = kCommitUpdate;
    tmrUpdate->setEnabled(true);
  } else if (adStatus == adStatusCancel) {
    mChangeRefused = true;  // until the next move
  }
}

void Ostrel::HandleDelete(std::int32_t& adStatus, RecordsetPtr& rs) {
  RaiseChange(BeforeDelete, rs, adStatus);
  if (adStatus != adStatusOK) return;
  if (!rs) throw Error(kErrObjectClosed, "The BeforeDelete handler left no recordset.");
  mDeletedBookmark = rs->Bookmark();
  bool was_first = BookmarksEqual(mDeletedBookmark, mFirstBookmark);
  bool was_last = BookmarksEqual(mDeletedBookmark, mLastBookmark);
  if (was_first || was_last) tmrGetBookmark->setEnabled(true);
}

void Ostrel::UpdateTimerFired() {
  if (busy_) return;  // stays armed: runs once the server call has returned
  try {
    tmrUpdate->setEnabled(false);
    if (mPendingCommit == kCommitInsert) {
      CommitInsert();
    } else if (mPendingCommit == kCommitUpdate) {
      CommitUpdate();
    }
  } catch (...) {
    ShowFailure();  // CommitInsert ends at its failing step
  }
}

void Ostrel::CommitInsert() {
  // The row current now is the last row; with none (the user deleted it since),
  // the insert is still committed.
  PassOver([&] { mLastBookmark = RS()->Bookmark(); });
  if (UpdateType() != UpdateTypeCurrent) return;
  CommitToServer();
}

void Ostrel::CommitUpdate() {
  if (UpdateType() != UpdateTypeCurrent) return;
  try {
    CommitToServer();
  } catch (...) {
    ShowFailure();
  }
}

// Sends the pending changes (a row still being added stays back), then commits them
// locally with the notifications that this causes silenced. After a failed send nothing is
// committed and the changes stay pending; after a failed local commit mSuppressEvents stays set
// until the next move.
void Ostrel::CommitToServer() {
  SendPending(adAffectAllChapters);
  mSuppressEvents = true;
  CommitLocally(adAffectAllChapters);
  mSuppressEvents = false;
}

void Ostrel::BookmarkTimerFired() {
  if (busy_) return;  // stays armed
  PassOver([&] { tmrGetBookmark->setEnabled(false); });
  if (Holds([&] { return BookmarksEqual(mDeletedBookmark, mFirstBookmark); }))
    PassOver([&] { mFirstBookmark = RS()->Bookmark(); });
  if (Holds([&] { return BookmarksEqual(mDeletedBookmark, mLastBookmark); }))
    PassOver([&] { mLastBookmark = RS()->Bookmark(); });
  RefreshButtons();
}

}  // namespace ostrel
