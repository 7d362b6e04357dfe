// Recordset loading and the data-source role: opening mRS from the server for the
// record source, recording the first and last bookmarks on the way, answering the
// container's data-member requests, RefreshData and the SourceRecordset put.
#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::BusyScope;
using control::PassOver;

void Ostrel::LoadRecordset() {
  if (mRecordSource.empty()) return;
  try {
    RecordsetPtr opened;
    {
      BusyScope busy(busy_);
      opened = EnsureDatabase().OpenRecordset(mRecordSource);
    }
    AssignRS(std::move(opened));
  } catch (const Error& e) {
    if (e.Number() != kErrCancelled) ShowFailure();  // the user's own cancel needs no box
    return;                                          // mRS and the bookmarks keep what they held
  } catch (...) {
    ShowFailure();
    return;
  }
  PositionLoadedRecordset();
  OpenJournal();
}

// After the open: each step on its own, a failed one leaves its member unchanged.
// The two moves send MoveComplete, which clears mSuppressEvents and refreshes the
// buttons while this runs.
void Ostrel::PositionLoadedRecordset() {
  mSuppressEvents = true;
  PassOver([&] { mFirstBookmark = RS()->Bookmark(); });
  PassOver([&] { RS()->MoveLast(); });
  PassOver([&] { mLastBookmark = RS()->Bookmark(); });
  PassOver([&] { RS()->MoveFirst(); });
  mSuppressEvents = false;
  PassOver([&] { RS()->setMarshalOptions(adMarshalModifiedOnly); });
}

void Ostrel::GetDataMember(std::string& data_member, RecordsetPtr& data) {
  if (data_member.empty()) {
    if (refreshing_)
      TakeRefreshed();  // RefreshKeepingChanges: every consumer gets its recordset
    else if (!busy_)
      LoadRecordset();  // a request while a call runs gets mRS as it stands
    data = mRS;
  } else if (data_member == "Conflict") {
    data = mConflictRS;
  }
}

void Ostrel::RefreshData() {
  platform_.Container().DataMemberChanged("");
}

}  // namespace ostrel
