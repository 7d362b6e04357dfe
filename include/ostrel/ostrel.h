// ostrel::Ostrel: the data-navigation bar. It keeps one recordset (mRS) opened
// through a corvel::Database for its RecordSource, shows a toolbar of eight keyed
// buttons (First, Previous, Next, Last, Add, Delete, Save, Undo), asks the host
// before every insert, update, delete and undo (BeforeInsert, BeforeUpdate,
// BeforeDelete, BeforeUndo), sends accepted changes to the server at once
// (UpdateTypeCurrent) or when the host calls UpdateBatch (UpdateTypeBatch), and
// serves its recordset to bound consumers as the container's data source.
//
// Contracts:
// - Everything runs on the host's user-interface thread. The server calls (open,
//   send) run through the platform's ServerCalls(), which keeps the event loop
//   turning while they run; the component's steps, events and failure rules are the
//   same either way. While a call runs the component is busy: a toolbar click, a
//   change to mRS and a nested data-member request or batch call are refused, and
//   its timers wait until the call has returned. A user's cancel of an open shows
//   nothing and leaves mRS as it was.
// - The platform must outlive the component. The component registers itself as
//   the container's data source for its life and owns its toolbar and timers.
// - Property procedures and the settings routines pass failures (ostrel::Error)
//   back to the caller. The toolbar, the recordset notifications and the timers
//   never let an exception escape: they pass failures over or show them in the
//   platform's message box, as each routine's own rule says.
// - The corvel::Database is made by the DatabaseFactory the first time a routine
//   needs it, and the same object then serves for the component's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/bookmark.h"
#include "ostrel/change_journal.h"
#include "ostrel/conflict_set.h"
#include "ostrel/database.h"
#include "ostrel/event.h"
#include "ostrel/journal_mirror.h"
#include "ostrel/pending_changes.h"
#include "ostrel/platform/platform.h"
#include "ostrel/recordset.h"
#include "ostrel/variant.h"

namespace ostrel {

// How accepted changes reach the server.
enum UpdateTypeEnum : std::int32_t {
  UpdateTypeBatch = 0,    // pending until UpdateBatch or UpdateBatchConf
  UpdateTypeCurrent = 1,  // each accepted insert, update or delete is sent at once
};

using DatabasePtr = std::shared_ptr<corvel::Database>;
// Makes the component's corvel::Database. A test may hand in one that fails, or
// that wraps a real Database and fails one call. Returning null is a failure.
using DatabaseFactory = std::function<DatabasePtr()>;
DatabaseFactory DefaultDatabaseFactory();

// BeforeInsert, BeforeUpdate, BeforeDelete, BeforeUndo: rs (by reference: a handler
// may store another recordset there; mRS is not changed by it), db (by value) and
// adStatus (by reference: leaving adStatusCancel refuses the change).
using ChangeEvent = Event<RecordsetPtr&, DatabasePtr, std::int32_t&>;

class Ostrel : public platform::DataSource, public RecordsetListener {
 public:
  explicit Ostrel(platform::Platform& platform,
                  DatabaseFactory database_factory = DefaultDatabaseFactory());
  ~Ostrel() override;
  Ostrel(const Ostrel&) = delete;
  Ostrel& operator=(const Ostrel&) = delete;

  // --- Properties (get Name(), put setName(v)).
  std::string RecordSource() const;
  void setRecordSource(std::string value);
  std::string Server();  // creates the Database if needed
  void setServer(std::string value);
  std::string Connect();
  void setConnect(std::string value);
  bool Enabled() const;  // the toolbar's enabled state
  void setEnabled(bool value);
  bool FetchMetaData();
  void setFetchMetaData(const bool& value);
  DatabasePtr Database();
  RecordsetPtr Recordset() const;  // never loads
  RecordsetPtr SourceRecordset() const;
  void setSourceRecordset(const RecordsetPtr& value);  // attaches, changes nothing else
  RecordsetPtr ConflictRecordset() const;
  std::int32_t UpdateType() const;
  void setUpdateType(const std::int32_t& value);  // any value is stored
  platform::Toolbar& Toolbar();

  // --- Methods.
  void AboutBox();
  // Sends the pending changes (the affect value goes to the server unchanged), then
  // commits locally. Shows every failing step; always returns an empty variant.
  Variant UpdateBatch(std::int32_t AffectRecords = adAffectAll);
  // Sends the pending changes; rows that conflicted come back in ConflictRecordset
  // and the container hears DataMemberChanged("Conflict"). Always empty.
  Variant UpdateBatchConf(std::int32_t AffectRecords = adAffectAll);
  // Makes the container ask again for the default data member.
  void RefreshData();

  // --- Conflicts and pending changes, beside UpdateBatchConf and ConflictRecordset
  // (which keep their behaviour). These pass failures back to the caller.
  // The conflicts of the last send of mRS (UpdateBatch, UpdateBatchConf, a commit in
  // UpdateTypeCurrent mode) or of RefreshKeepingChanges, matched to mRS's rows;
  // empty after a send without conflict. ConflictsChanged follows every change.
  const ConflictSet& Conflicts() const { return conflicts_; }
  // Resolve one field, one row, or every unresolved row (see conflict_set.h). In
  // UpdateTypeCurrent mode, once no conflict is left unresolved the pending changes
  // are sent at once.
  void ResolveConflictField(std::size_t row, std::size_t field, Resolution resolution,
                            const Variant& typed = {});
  void ResolveConflictRow(std::size_t row, Resolution resolution);
  void ResolveAllConflicts(Resolution resolution);
  // Sends the pending changes as UpdateBatch does (failures shown); true when the
  // server took them all and no conflict is left.
  bool SendAgain();
  // Every unsent change of mRS, committed locally or not (see pending_changes.h).
  std::vector<PendingChange> PendingChanges() const;
  // Takes one row's unsent changes back to its baseline (or all rows'), also after
  // they were committed locally; the row's conflict goes with it. In
  // UpdateTypeCurrent mode the changes still pending are then sent at once.
  void RevertChange(const Bookmark& row);
  void RevertAllChanges();
  // Reloads the record source and applies the pending changes again onto the fresh
  // rows by key; each that no longer applies becomes a conflict (none is dropped)
  // and the current row stays the same row. Bound consumers receive the fresh
  // recordset. RefreshData keeps its own meaning (a reload that drops changes).
  void RefreshKeepingChanges();
  Event<> ConflictsChanged;

  // --- The journal of pending changes: a setting of the host, not one of the six
  // saved ones. While it is on, every change the host accepted is in a local file
  // (see change_journal.h) before the next user action, and an acknowledged send
  // takes it out; opening the same server, connection and record source again
  // offers back what a crash, a kill or a close left unsent. On unless the host
  // turns it off; an empty folder means DefaultJournalFolder(). Several bars on the
  // same record source each keep their own part of the journal. A journal that cannot
  // be opened or written is shown once in the message box and the bar goes on
  // without it.
  bool JournalEnabled() const { return journal_enabled_; }
  void setJournalEnabled(bool value);
  std::string JournalFolder() const { return journal_folder_; }
  void setJournalFolder(std::string value);
  // What an earlier session left for the record source just opened (empty when
  // nothing). RestorableChangesFound follows a load that found some; the host
  // answers later (not from inside the handler) with one of the two calls below.
  const JournalLeftover& RestorableChanges() const;
  Event<> RestorableChangesFound;
  // Asks the data service what became of a batch whose outcome was unknown, then
  // reloads and applies the changes again by key onto the fresh rows, with the
  // recordset's own pending changes, as RefreshKeepingChanges does: each that no
  // longer applies becomes a conflict. Passes failures back; the changes then stay
  // offered.
  void RestoreChanges();
  void DiscardRestorableChanges();

  // --- Events.
  ChangeEvent BeforeInsert;
  ChangeEvent BeforeUpdate;
  ChangeEvent BeforeDelete;
  ChangeEvent BeforeUndo;

  // --- Container events.
  void InitProperties();
  void ReadProperties(platform::PropertyBag& bag);
  void WriteProperties(platform::PropertyBag& bag);
  void Resize();

  // --- Data source: "" opens a fresh recordset and hands out mRS; "Conflict"
  // hands out mConflictRS; any other name leaves `data` untouched.
  void GetDataMember(std::string& data_member, RecordsetPtr& data) override;

  // --- Recordset notifications of mRS.
  void WillChangeRecord(EventReasonEnum adReason, std::int32_t cRecords, std::int32_t& adStatus,
                        ostrel::Recordset* pRecordset) override;
  void MoveComplete(EventReasonEnum adReason, const Error* pError, std::int32_t& adStatus,
                    ostrel::Recordset* pRecordset) override;
  // These three keep the journal (journal.cpp).
  void FieldChangeComplete(std::size_t field, ostrel::Recordset* pRecordset) override;
  void RecordChangeComplete(EventReasonEnum adReason, ostrel::Recordset* pRecordset) override;
  void PendingChanged(ostrel::Recordset* pRecordset) override;

  // The image list of the toolbar: pictures 1 to 8, 20 x 20 pixels, 16 colours,
  // silver drawn transparent. The platform draws picture n for the button whose
  // Image() is n.
  struct ImageList {
    int count = 8;
    int width = 20;
    int height = 20;
    std::uint32_t mask_color = 0xC0C0C0;
  };
  const ImageList& ToolbarImages() const { return imlToolbar; }

 private:
  friend class OstrelPeer;  // tests read the members

  // ostrel.cpp
  corvel::Database& EnsureDatabase();
  // mRS, or a failure when there is none. Each call on the recordset goes through
  // the pointer this returns, which holds the recordset until the call has
  // returned, even when a host's handler replaces mRS meanwhile.
  RecordsetPtr RS() const;
  void AssignRS(RecordsetPtr recordset);
  void ShowFailure();  // inside a catch block: shows the error being handled
  void RaiseChange(const ChangeEvent& event, RecordsetPtr& rs, std::int32_t& status);
  // loading.cpp
  void LoadRecordset();
  void PositionLoadedRecordset();
  // buttons.cpp
  void CreateButtons();
  void RefreshButtons();
  // commands.cpp
  void ButtonClick(platform::Button& button);
  void CommandAdd();
  void CommandDelete();
  void CommandSave();
  void CommandUndo();
  void RaiseForCurrentRow(std::int32_t& status);
  void GrowLastBookmark();
  // change_interception.cpp
  void HandleWillChange(EventReasonEnum adReason, std::int32_t& adStatus, RecordsetPtr rs);
  void HandleUpdate(std::int32_t& adStatus, RecordsetPtr& rs);
  void HandleDelete(std::int32_t& adStatus, RecordsetPtr& rs);
  void UpdateTimerFired();
  void BookmarkTimerFired();
  void CommitInsert();
  void CommitUpdate();
  void CommitToServer();
  // batch.cpp
  void SendPending(std::int32_t affect);
  void ThrowIfBusy() const;
  bool RefuseWhileBusy();
  void SendAndCommit(std::int32_t affect, bool vetted);
  void CompleteVettedEdit();
  void CommitLocally(AffectEnum affect);
  // conflicts.cpp
  void TakeConflicts(const RecordsetPtr& conflicts);
  void ConflictsMayBeDone();
  void TakeRefreshed();
  void RefreshCarrying(const std::vector<PendingRow>& more);
  // journal.cpp
  void OpenJournal();
  void CloseJournal();
  void WatchBatches();
  void JournalFollow();
  void JournalFlush(JournalWrite extra = {});
  void JournalAll(JournalWrite extra = {});
  void JournalTouchCurrent();
  void JournalWillChange(EventReasonEnum reason);
  void JournalSending(const std::string& batch_id, const std::vector<PendingRow>& rows);
  void JournalSent(bool settled);
  template <class Step>
  void JournalStep(Step&& step);

  platform::Platform& platform_;
  DatabaseFactory database_factory_;
  Recordset::ConnectionId rs_connection_ = 0;
  bool busy_ = false;  // a server call is running

  DatabasePtr mDatabase;
  RecordsetPtr mConflictRS;
  RecordsetPtr mRS;
  std::string mRecordSource;
  std::int32_t mUpdateType = 0;
  bool mAdding = false;
  bool mSuppressEvents = false;
  bool mSuppressDelete = false;
  // The host refused a change of the current row: until the next move, further
  // changes of it are refused without asking again.
  bool mChangeRefused = false;
  Bookmark mFirstBookmark;
  Bookmark mLastBookmark;
  Bookmark mDeletedBookmark;
  std::int32_t mPendingCommit = 0;
  bool sAddNewSeen = false;

  std::unique_ptr<platform::Toolbar> tlbMain;
  const ImageList imlToolbar;
  std::unique_ptr<platform::Timer> tmrUpdate;
  std::unique_ptr<platform::Timer> tmrGetBookmark;

  ConflictSet conflicts_;
  RecordsetPtr refreshed_;  // RefreshKeepingChanges' recordset, until a consumer takes it
  bool refreshing_ = false;

  bool journal_enabled_ = true;
  std::string journal_folder_;
  std::string journal_name_;  // the open journal's file name
  std::unique_ptr<JournalMirror> journal_;
  bool journal_sending_ = false;    // a send of mRS runs: its batch ids are journalled
  bool journal_restoring_ = false;  // the next write drops the leftover it restored
};

}  // namespace ostrel
