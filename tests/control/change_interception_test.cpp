// Change interception and the deferred commits, end to end over a real SQLite file:
// the road of one edit in both update modes, each Before... event refused or left
// at another status, the insert-or-update decision, and failures shown, never
// escaping.
#include "fixture.h"

namespace ostrel::test {
namespace {

using ChangeTest = ControlTest;

TEST_F(ChangeTest, OneEditInCurrentModeReachesTheDiskWhenTheTimerRuns) {
  Open(UpdateTypeCurrent);
  RecordsetPtr seen_rs;
  DatabasePtr seen_db;
  Bar().BeforeUpdate.Connect([&](RecordsetPtr& rs, DatabasePtr db, std::int32_t&) {
    seen_rs = rs;
    seen_db = db;
  });
  // The write goes through the recordset handed to the bound consumer, so it takes the same road
  // as a user's edit in a bound field.
  consumer_.Last()->setValue(kName, Variant("Zed"));  // the bound consumer writes a field
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeUpdate"});
  EXPECT_EQ(entry_status_.front(), adStatusOK);
  EXPECT_EQ(seen_rs, Bar().Recordset());
  EXPECT_EQ(seen_db, Bar().Database());
  // Accepting the change only arms the timer. The send happens in the event loop, after the write
  // has returned.
  EXPECT_TRUE(Peer().UpdateTimerArmed());
  EXPECT_EQ(NameOnDisk(1), "Ann");  // not before the event loop ran
  RunLoop();
  EXPECT_FALSE(Peer().UpdateTimerArmed());
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_EQ(RS().PendingCount(), 0u);
  // The timer's commit sends once, with adAffectAllChapters; a plain UpdateBatch call would have
  // recorded adAffectAll.
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAllChapters});
  EXPECT_FALSE(Peer().SuppressEvents());
}

TEST_F(ChangeTest, OneEditInBatchModeWaitsForUpdateBatch) {
  Open(UpdateTypeBatch);
  consumer_.Last()->setValue(kName, Variant("Zed"));
  // Neither a run of the event loop nor leaving the row may send anything in batch mode, so both
  // are tried before the disk is checked.
  RunLoop();
  RS().MoveNext();
  RunLoop();
  EXPECT_EQ(NameOnDisk(1), "Ann");
  EXPECT_TRUE(db_->send_affects.empty());
  Bar().UpdateBatch();
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_EQ(RS().PendingCount(), 0u);
}

// After a refused update, later writes to that row are refused too, without asking
// again, until the next move; none of them rides along with a later send.
TEST_F(ChangeTest, RefusedUpdateRefusesTheRowsChangesUntilTheNextMove) {
  Open(UpdateTypeCurrent);
  answers_["BeforeUpdate"] = adStatusCancel;
  EXPECT_THROW(RS().setValue(kName, Variant("Zed")), Error);
  EXPECT_EQ(RS().Value(kName), Variant("Ann"));
  EXPECT_TRUE(Peer().ChangeRefused());
  EXPECT_FALSE(Peer().UpdateTimerArmed());
  // From here the host would accept, so the next throw can come only from the remembered refusal.
  // The event count staying at 1 confirms that the host was not asked.
  answers_.clear();
  EXPECT_THROW(RS().setValue(kName, Variant("Yan")), Error);  // no event, refused
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(RS().EditMode(), adEditNone);
  RS().MoveNext();
  EXPECT_FALSE(Peer().ChangeRefused());
  RS().setValue(kName, Variant("Bea"));  // the host is asked again, and accepts
  EXPECT_EQ(events_.size(), 2u);
  RunLoop();
  EXPECT_EQ(NameOnDisk(1), "Ann");
  EXPECT_EQ(NameOnDisk(2), "Bea");
  EXPECT_EQ(RS().PendingCount(), 0u);
}

// A refused delete must leave no trace: the row stays, and neither a deleted bookmark nor a
// bookmark timer is left for later. For the insert, AddNew and the field write raise no event; the
// host is first asked when Update completes the row.
TEST_F(ChangeTest, RefusedInsertAndDeleteRecordNothing) {
  Open(UpdateTypeCurrent);
  answers_["BeforeDelete"] = adStatusCancel;
  EXPECT_THROW(RS().Delete(), Error);
  EXPECT_EQ(RS().RecordCount(), 3);
  EXPECT_TRUE(Peer().DeletedBookmark().IsEmpty());
  EXPECT_FALSE(Peer().BookmarkTimerArmed());

  answers_["BeforeInsert"] = adStatusCancel;
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  EXPECT_THROW(RS().Update(), Error);
  EXPECT_EQ(events_, (std::vector<std::string>{"BeforeDelete", "BeforeInsert"}));
  EXPECT_FALSE(Peer().SuppressEvents());  // only a refused update sets it
  EXPECT_FALSE(Peer().UpdateTimerArmed());
}

// Besides cancelling, a host may leave the status at adStatusCantDeny (3) or adStatusUnwantedEvent
// (5). Neither counts as acceptance, so nothing may be armed or remembered, even in current mode,
// where an accepted update arms the timer.
TEST_F(ChangeTest, StatusLeftAtThreeOrFiveRecordsNothing) {
  for (std::int32_t answer : {adStatusCantDeny, adStatusUnwantedEvent}) {
    for (const char* event : {"BeforeUpdate", "BeforeInsert", "BeforeDelete"}) {
      SCOPED_TRACE(std::string(event) + " " + std::to_string(answer));
      Host().Unbind(&consumer_);
      Make();
      Open(UpdateTypeCurrent);
      answers_[event] = answer;
      std::int32_t status = adStatusOK;
      Recordset* rs = Bar().Recordset().get();
      // An update is announced as an insert only straight after an adRsnAddNew. That first
      // notification raises no event, so events_ still holds a single name.
      if (std::string(event) == "BeforeInsert") Bar().WillChangeRecord(adRsnAddNew, 1, status, rs);
      Bar().WillChangeRecord(std::string(event) == "BeforeDelete" ? adRsnDelete : adRsnUpdate, 1,
                             status, rs);
      EXPECT_EQ(status, answer);  // what the recordset finds
      EXPECT_EQ(events_, std::vector<std::string>{event});
      EXPECT_FALSE(Peer().UpdateTimerArmed());
      EXPECT_FALSE(Peer().BookmarkTimerArmed());
      EXPECT_TRUE(Peer().DeletedBookmark().IsEmpty());
      EXPECT_FALSE(Peer().SuppressEvents());
      EXPECT_FALSE(Peer().SuppressDelete());
    }
  }
}

// The insert-or-update decision follows only the notification just before.
TEST_F(ChangeTest, AnUpdateStraightAfterAnAddNewIsAnInsert) {
  struct Sequence {
    std::vector<EventReasonEnum> reasons;
    std::vector<std::string> events;
  };
  // In the second sequence the first update uses up the remembered AddNew and raises BeforeInsert,
  // so the next one raises BeforeUpdate. A move or an undo in between also clears it, and a first
  // change counts like an update.
  const std::vector<Sequence> sequences = {
      {{adRsnAddNew}, {}},
      {{adRsnAddNew, adRsnUpdate, adRsnUpdate}, {"BeforeInsert", "BeforeUpdate"}},
      {{adRsnAddNew, adRsnFirstChange}, {"BeforeInsert"}},
      {{adRsnAddNew, adRsnMove, adRsnUpdate}, {"BeforeUpdate"}},
      {{adRsnAddNew, adRsnUndoAddNew, adRsnUpdate}, {"BeforeUpdate"}},
      {{adRsnFirstChange}, {"BeforeUpdate"}},
  };
  for (const Sequence& s : sequences) {
    Host().Unbind(&consumer_);
    Make();
    Open(UpdateTypeBatch);
    // Drops whatever was noted before, so that the comparison covers this sequence alone.
    events_.clear();
    for (EventReasonEnum reason : s.reasons) {
      std::int32_t status = adStatusOK;
      Bar().WillChangeRecord(reason, 1, status, Bar().Recordset().get());
    }
    EXPECT_EQ(events_, s.events);
    // The flag is still set only if the AddNew came last, as in the first sequence.
    EXPECT_EQ(Peer().AddNewSeen(), s.reasons.back() == adRsnAddNew);
  }
}

TEST_F(ChangeTest, AcceptedInsertThenUpdateRunsOneCommitUpdate) {
  Open(UpdateTypeCurrent);
  std::int32_t status = adStatusOK;
  Recordset* rs = Bar().Recordset().get();
  Bar().WillChangeRecord(adRsnAddNew, 1, status, rs);
  Bar().WillChangeRecord(adRsnUpdate, 1, status, rs);
  // PendingCommit reads 0 after the insert and 1 after the update that follows. The later commit
  // takes the place of the earlier one, so the loop sends once and not twice.
  EXPECT_EQ(Peer().PendingCommit(), 0);
  Bar().WillChangeRecord(adRsnUpdate, 1, status, rs);
  EXPECT_EQ(Peer().PendingCommit(), 1);
  RunLoop();
  EXPECT_EQ(db_->send_affects.size(), 1u);        // one run
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(3));  // CommitInsert did not run
}

// The timer runs in batch mode too, but it only moves the last bookmark from 3 to the new row's 4.
// The row itself stays pending and nothing is sent.
TEST_F(ChangeTest, InsertInBatchModeOnlyMovesTheLastBookmark) {
  Open(UpdateTypeBatch);
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  RS().Update();
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeInsert"});
  RunLoop();
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(4));
  EXPECT_TRUE(db_->send_affects.empty());
  EXPECT_EQ(RS().PendingCount(), 1u);
}

TEST_F(ChangeTest, InsertInCurrentModeReachesTheDiskOnce) {
  Open(UpdateTypeCurrent);
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  RS().Update();
  RunLoop();
  EXPECT_EQ(file_.Rows("SELECT name FROM people WHERE id > 3"), std::vector<std::string>{"Dee"});
  // The row has already been sent by the timer, so this second send must not insert it again: 4
  // rows, not 5.
  Bar().UpdateBatch();
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "4");
}

// A failed send must not lose the edit. It is shown in one box and kept pending, and the next
// UpdateBatch writes it once the server answers again.
TEST_F(ChangeTest, FailedCommitUpdateIsShownAndTheChangeStaysPending) {
  Open(UpdateTypeCurrent);
  db_->failing = {"SendBatch"};
  RS().setValue(kName, Variant("Zed"));
  RunLoop();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Box().LastText(), "SendBatch failed: the data server cannot be reached.");
  EXPECT_EQ(RS().PendingCount(), 1u);
  EXPECT_FALSE(Peer().SuppressEvents());
  db_->failing.clear();
  Bar().UpdateBatch();
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_EQ(RS().PendingCount(), 0u);
}

TEST_F(ChangeTest, FailedCommitInsertIsShownAndNeverEscapes) {
  Open(UpdateTypeCurrent);
  db_->failing = {"SendBatch"};
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  RS().Update();
  // The commit runs from a timer, where no caller could catch an error, so the failure has to end
  // in a message box inside the commit.
  EXPECT_NO_THROW(RunLoop());
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(4));  // rewritten before the send
  db_->failing.clear();
  Bar().UpdateBatch();
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "4");
}

// The database object for the event is needed before the host can be asked. When it cannot be
// made, the error is shown and not thrown into the caller's setValue, no event is raised and no
// commit is armed.
TEST_F(ChangeTest, FailureInsideTheNotificationIsShownAndNeverEscapes) {
  factory_fails_ = true;  // the event's db cannot be made
  RecordsetPtr own = MemoryRecordset({1});
  Bar().setSourceRecordset(own);
  EXPECT_NO_THROW(own->setValue(0, Variant(2)));
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(Peer().UpdateTimerArmed());
}

TEST_F(ChangeTest, DeleteNotificationsIgnoreOnlyTheirOwnFlag) {
  Open(UpdateTypeBatch);
  std::int32_t status = adStatusOK;
  Recordset* rs = Bar().Recordset().get();
  Bar().WillChangeRecord(adRsnUpdate, 1, status, rs);  // a normal update first
  answers_["BeforeUpdate"] = adStatusCancel;
  Bar().WillChangeRecord(adRsnUpdate, 1, status, rs);
  ASSERT_TRUE(Peer().ChangeRefused());
  // The refused update left its cancel in this variable, which is passed by reference, so it must
  // be reset before the delete is announced.
  status = adStatusOK;
  Bar().WillChangeRecord(adRsnDelete, 1, status, rs);  // a refused update does not silence it
  EXPECT_EQ(events_.back(), "BeforeDelete");
  EXPECT_EQ(Peer().DeletedBookmark(), Bookmark(1));
}

TEST_F(ChangeTest, TheRecordsetTheHostPutsInRsNamesTheDeletedRowButNeverReplacesMRS) {
  Open(UpdateTypeBatch);
  RecordsetPtr mine = Bar().Recordset();
  RecordsetPtr other = MemoryRecordset({7, 8, 9});
  other->MoveLast();  // its bookmark 3 equals the stored last bookmark
  // The handler gets rs by reference, so the control sees the replacement. It reads the deleted
  // row's bookmark from there, which gives 3 although row 1 is deleted, but its own recordset must
  // stay the same.
  Bar().BeforeDelete.Connect([&](RecordsetPtr& rs, DatabasePtr, std::int32_t&) { rs = other; });
  RS().Delete();  // deletes row 1 of mRS
  EXPECT_EQ(Peer().DeletedBookmark(), Bookmark(3));
  EXPECT_TRUE(Peer().BookmarkTimerArmed());
  EXPECT_EQ(Bar().Recordset(), mine);
  // The timer looks up the last row again in the control's own recordset. Rows 2 and 3 are left
  // there and keep their bookmarks, so the answer is 3 again.
  RunLoop();
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(3));  // the real last row of mRS
}

}  // namespace
}  // namespace ostrel::test
