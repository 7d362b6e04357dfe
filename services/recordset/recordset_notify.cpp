// Recordset notifications: the multicast list of listeners with connection handles.
// A listener detached during a notification is skipped from then on; the list is
// compacted once the outermost notification has returned.
#include <algorithm>
#include <string>

#include "ostrel/recordset.h"
#include "recordset_state.h"

namespace ostrel {

// Keeps the listeners and calls them in the order they were added. WillChange asks before a change
// and throws on a refusal, so callers use it before touching their data; the Notify methods only
// report afterwards. All of them go through ForEachListener, whose depth count tells Unadvise
// whether the list may be shortened at once.
Recordset::ConnectionId Recordset::Advise(RecordsetListener* listener) {
  if (!listener) throw Error(kErrInvalidArgument, "Advise needs a listener, not a null pointer.");
  listeners_.push_back({state_->next_connection, listener});
  return state_->next_connection++;
}

void Recordset::Unadvise(ConnectionId id) {
  // Clears the pointer instead of erasing the entry, since a notification may be walking the list
  // by index and would skip a listener if entries shifted. An unknown id changes nothing.
  for (Subscription& s : listeners_)
    if (s.id == id) s.listener = nullptr;
  state_->listeners_stale = true;
  if (state_->notify_depth == 0) {
    std::erase_if(listeners_, [](const Subscription& s) { return s.listener == nullptr; });
    state_->listeners_stale = false;
  }
}

// Calls `call(listener)` for each attached listener until it returns false.
template <class Call>
void Recordset::ForEachListener(Call call) {
  // A destructor does the count and cleanup so that they also happen when a listener throws. With
  // nested notifications only the outermost one compacts the list.
  struct Depth {
    Recordset* rs;
    explicit Depth(Recordset* r) : rs(r) { ++rs->state_->notify_depth; }
    ~Depth() {
      if (--rs->state_->notify_depth == 0 && rs->state_->listeners_stale) {
        std::erase_if(rs->listeners_, [](const Subscription& s) { return s.listener == nullptr; });
        rs->state_->listeners_stale = false;
      }
    }
  } depth(this);
  // The size and the entry are read afresh on each turn because a listener may call Advise, which
  // can reallocate the vector. One added that way is called in the same round.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    RecordsetListener* l = listeners_[i].listener;
    if (l && !call(l)) break;
  }
}

static const char* ReasonText(EventReasonEnum reason) {
  switch (reason) {
    case adRsnAddNew:
      return "adding a row";
    case adRsnDelete:
      return "deleting the row";
    case adRsnUpdate:
      return "saving the row";
    case adRsnUndoUpdate:
      return "undoing the changes";
    case adRsnUndoAddNew:
      return "undoing the new row";
    case adRsnFirstChange:
      return "changing the row";
    default:
      return "changing the row";
  }
}

// Asks every listener; the first that answers adStatusCancel refuses the change.
void Recordset::WillChange(EventReasonEnum reason, std::int32_t records) {
  std::int32_t status = adStatusOK;
  ForEachListener([&](RecordsetListener* l) {
    l->WillChangeRecord(reason, records, status, this);
    return status != adStatusCancel;
  });
  // Thrown after the round has ended. Listeners after the one that refused are not asked.
  if (status == adStatusCancel)
    throw Error(kErrOperationCancelled, std::string("The operation was cancelled: ") +
                                            ReasonText(reason) + " was refused.");
}

void Recordset::NotifyMoveComplete(EventReasonEnum reason, const Error* error) {
  if (listeners_.empty()) return;
  ForEachListener([&](RecordsetListener* l) {
    // Each listener starts with a fresh status, and what it leaves there is not read.
    std::int32_t status = error ? adStatusErrorsOccurred : adStatusOK;
    l->MoveComplete(reason, error, status, this);
    return true;
  });
}

void Recordset::NotifyFieldChange(std::size_t col) {
  ForEachListener([&](RecordsetListener* l) {
    l->FieldChangeComplete(col, this);
    return true;
  });
}

void Recordset::NotifyPendingChange() {
  if (!state_->pending_changed) return;
  // Cleared before the calls, so a nested call doesn't repeat this notice while a new change made
  // by a listener can still raise its own. An edit sets the flag at its first field write, so
  // later writes to the same row send nothing more.
  state_->pending_changed = false;
  ForEachListener([&](RecordsetListener* l) {
    l->PendingChanged(this);
    return true;
  });
}

void Recordset::NotifyRecordChange(EventReasonEnum reason) {
  ForEachListener([&](RecordsetListener* l) {
    l->RecordChangeComplete(reason, this);
    return true;
  });
}

}  // namespace ostrel
