// The toolbar commands: a click runs the command whose key equals the button's key
// exactly. Navigation moves mRS; Add, Save and Undo ask the host first (Delete is
// asked by the recordset's own delete notification); in UpdateTypeCurrent mode Add,
// Delete and Save send the pending changes at once. Every failure is passed over.
#include <string>

#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

using control::Holds;
using control::PassOver;

void Ostrel::ButtonClick(platform::Button& button) {
  if (busy_) return;  // a click while a server call runs is refused
  std::string key;
  try {
    key = button.Key();
  } catch (const Error&) {
    return;  // no key, no command
  }
  if (key == "First") {
    PassOver([&] { RS()->MoveFirst(); });
  } else if (key == "Previous") {
    PassOver([&] { RS()->MovePrevious(); });
  } else if (key == "Next") {
    PassOver([&] { RS()->MoveNext(); });
  } else if (key == "Last") {
    PassOver([&] { RS()->MoveLast(); });
  } else if (key == "Add") {
    CommandAdd();
  } else if (key == "Delete") {
    CommandDelete();
  } else if (key == "Save") {
    CommandSave();
  } else if (key == "Undo") {
    CommandUndo();
  }
}

// BeforeInsert for a new unsaved row (or when that cannot be told), else
// BeforeUpdate; a failure to raise leaves the status as it was.
void Ostrel::RaiseForCurrentRow(std::int32_t& status) {
  bool is_new = Holds([&] { return RS()->EditMode() == adEditAdd; });
  RecordsetPtr rs = mRS;  // a host that stores another recordset here changes nothing
  PassOver([&] { RaiseChange(is_new ? BeforeInsert : BeforeUpdate, rs, status); });
}

// mLastBookmark only grows: it takes the current row's bookmark when that is greater.
void Ostrel::GrowLastBookmark() {
  if (Holds([&] { return RS()->Bookmark() > mLastBookmark; }))
    PassOver([&] { mLastBookmark = RS()->Bookmark(); });
}

void Ostrel::CommandAdd() {
  std::int32_t status = adStatusOK;
  RaiseForCurrentRow(status);
  if (status != adStatusOK) return;
  if (UpdateType() == UpdateTypeCurrent) SendAndCommit(adAffectAllChapters, true);
  mAdding = true;
  PassOver([&] { RS()->AddNew(); });
  GrowLastBookmark();
}

void Ostrel::CommandDelete() {
  mSuppressEvents = true;
  PassOver([&] { RS()->Delete(adAffectCurrent); });  // BeforeDelete comes from the notification
  mSuppressEvents = false;
  if (UpdateType() != UpdateTypeCurrent) return;
  platform::Container& container = platform_.Container();
  PassOver([&] { container.setMousePointer(platform::kPointerHourglass); });
  try {
    SendPending(adAffectAllChapters);
  } catch (...) {
    ShowFailure();  // the delete stays pending; the user must know it did not reach the server
  }
  PassOver([&] { container.setMousePointer(platform::kPointerDefault); });
}

void Ostrel::CommandSave() {
  std::int32_t status = adStatusOK;
  if (Holds([&] { return !RS()->Bof() && !RS()->Eof(); })) RaiseForCurrentRow(status);
  if (status == adStatusOK && UpdateType() == UpdateTypeCurrent) SendAndCommit(adAffectAll, true);
  GrowLastBookmark();
  mAdding = false;
  PassOver([&] { RS()->Move(0); });
}

void Ostrel::CommandUndo() {
  std::int32_t status = 0;
  RecordsetPtr rs = mRS;
  PassOver([&] { RaiseChange(BeforeUndo, rs, status); });
  if (status == adStatusCancel) return;
  mAdding = false;
  // A row the server does not have yet (being added, or completed but not sent, as
  // after a send the server refused) is removed: restoring its fields would leave a
  // blank new row that the next send tries again.
  if (Holds([&] { return RS()->EditMode() == adEditAdd || (RS()->Status() & adRecNew); })) {
    // Removing the row being added is no delete the host has to approve.
    mSuppressEvents = true;
    mSuppressDelete = true;
    PassOver([&] { RS()->Delete(adAffectCurrent); });
    mSuppressEvents = false;
    mSuppressDelete = false;
    return;
  }
  std::size_t count = 0;
  PassOver([&] { count = RS()->Fields().Count(); });
  for (std::size_t i = 0; i < count; ++i) {
    PassOver([&] {
      RecordsetPtr held = RS();  // the field's recordset lives while it is written
      Field field = held->Fields().Item(i);
      field.setValue(field.UnderlyingValue());
    });
  }
  PassOver([&] { RS()->CancelUpdate(); });
  RefreshButtons();  // no move follows, and the Add that may have failed has ended
}

}  // namespace ostrel
