// The toolbar commands over a real SQLite file: dispatch by exact key, Add, Save,
// Undo and Delete with the host's answers, and deleting the first, last and only
// row bringing the stored bookmarks and the buttons up to date.
#include "fixture.h"

namespace ostrel::test {
namespace {

using CommandsTest = ControlTest;

// Clicks toolbar buttons by key and checks what each command leaves behind: the current row, the
// events the host was asked about, the sends to the server, the Peer flags and bookmarks, and the
// rows in the file. Answers go into answers_ before the click, because the host is asked while the
// command runs. Work left to timers happens only in RunLoop, so checks before and after it see
// different stages. Whole event and send lists are compared, so an extra event or a second send
// fails a test as surely as a lost one.
TEST_F(CommandsTest, OnlyExactKeysRunACommand) {
  Open();
  Bar().Toolbar().Buttons().Add("Print", "Print", 1);
  // Differs from the real key only in case, so a lookup that ignored case would move to row 2
  // here.
  Bar().Toolbar().Buttons().Add("next", "next", 3);
  Click("Print");
  Click("next");
  EXPECT_EQ(RS().Bookmark(), Bookmark(1));
  Click("Next");
  EXPECT_EQ(RS().Bookmark(), Bookmark(2));
  Click("Last");
  EXPECT_EQ(RS().Bookmark(), Bookmark(3));
  EXPECT_FALSE(Click("Next"));  // disabled on the last row: no click is delivered
  Click("Previous");
  Click("First");
  EXPECT_EQ(RS().Bookmark(), Bookmark(1));
  EXPECT_TRUE(events_.empty());
}

TEST_F(CommandsTest, AddAsksTheHostThenAddsARow) {
  Open();
  Click("Add");
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeUpdate"});
  EXPECT_EQ(entry_status_.front(), adStatusOK);
  EXPECT_EQ(RS().EditMode(), adEditAdd);
  EXPECT_TRUE(Peer().Adding());
  EXPECT_EQ(Peer().LastBookmark(), RS().Bookmark());
  EXPECT_FALSE(ButtonOn("Next"));  // all five off while adding
  Click("Add");                    // on the new row: BeforeInsert
  EXPECT_EQ(events_.back(), "BeforeInsert");
  EXPECT_TRUE(db_->send_affects.empty());  // batch mode: nothing sent
}

TEST_F(CommandsTest, AddAndSaveOnAnEmptyRecordset) {
  Open(UpdateTypeCurrent, "empty");
  ASSERT_TRUE(Peer().LastBookmark().IsEmpty());
  Click("Save");  // at BOF/EOF: no event, the send still runs
  EXPECT_TRUE(events_.empty());
  // Save sends with adAffectAll, while the send made by Add in current mode uses
  // adAffectAllChapters; the value tells which command did the sending.
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAll});
  Click("Add");
  EXPECT_EQ(Peer().LastBookmark(), RS().Bookmark());  // empty counts as lowest
  RS().setValue(1, Variant("First row"));
  Click("Save");
  EXPECT_EQ(file_.Rows("SELECT name FROM empty"), std::vector<std::string>{"First row"});
  EXPECT_EQ(Box().Count(), 0);
}

// Add needs adStatusOK to go ahead. This is stricter than Undo, where only adStatusCancel refuses,
// so the two checks cannot share one test of the answer.
TEST_F(CommandsTest, AddRefusedOrLeftAtAnotherStatusAddsNothing) {
  for (std::int32_t answer : {adStatusCancel, adStatusCantDeny, adStatusUnwantedEvent}) {
    SCOPED_TRACE(answer);
    Host().Unbind(&consumer_);
    Make();
    Open(UpdateTypeCurrent);
    answers_["BeforeUpdate"] = answer;
    Click("Add");
    EXPECT_EQ(RS().RecordCount(), 3);
    EXPECT_FALSE(Peer().Adding());
    // The last bookmark must still name row 3; if it moved without a row being added, Next and
    // Last would be judged against a row that does not exist.
    EXPECT_EQ(Peer().LastBookmark(), Bookmark(3));
    EXPECT_TRUE(db_->send_affects.empty());
  }
}

TEST_F(CommandsTest, AddAndSaveInCurrentModeInsertOnce) {
  Open(UpdateTypeCurrent);
  Click("Add");
  // Add has already sent once, before the test puts values into the new row. The checks that
  // follow make sure the later sends do not insert the row again.
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAllChapters});
  RS().setValue(kName, Variant("Dee"));
  RS().setValue(kAge, Variant(20));
  Click("Save");
  RunLoop();
  EXPECT_EQ(events_, (std::vector<std::string>{"BeforeUpdate", "BeforeInsert"}));
  EXPECT_EQ(file_.Rows("SELECT name, age FROM people WHERE name = 'Dee'"),
            std::vector<std::string>{"Dee|20"});
  EXPECT_FALSE(Peer().Adding());
  EXPECT_EQ(Peer().LastBookmark(), RS().Bookmark());
  EXPECT_EQ(RS().PendingCount(), 0u);
  EXPECT_EQ(Box().Count(), 0);
  Bar().UpdateBatch();  // nothing is sent again
  // Three starting rows plus Dee make 4; a repeated insert would give 5.
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "4");
}

TEST_F(CommandsTest, SaveRefusedKeepsOnlyTheServerCallFromRunning) {
  Open(UpdateTypeCurrent);
  Click("Next");
  RS().setValue(kName, Variant("Zed"));
  answers_["BeforeUpdate"] = adStatusCancel;
  Click("Save");
  // The refusal stops the send only. The flag and bookmark checks below hold just as they would
  // after a Save that was let through.
  EXPECT_TRUE(db_->send_affects.empty());
  EXPECT_FALSE(Peer().Adding());
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(3));
}

TEST_F(CommandsTest, SaveAtEofRaisesNoEventButStillSends) {
  Open(UpdateTypeCurrent);
  RS().MoveLast();
  // Stepping past the last row leaves no current row, so there is nothing to ask the host about.
  RS().MoveNext();
  Click("Save");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAll});
}

TEST_F(CommandsTest, UndoOfAnAddedRowRemovesItWithoutBeforeDelete) {
  Open();
  Click("Add");
  RS().setValue(kName, Variant("Dee"));
  Click("Undo");
  // Undo takes the new row out by deleting it, yet the exact list shows that the host hears of
  // BeforeUndo alone.
  EXPECT_EQ(events_, (std::vector<std::string>{"BeforeUpdate", "BeforeUndo"}));
  EXPECT_EQ(entry_status_.back(), 0);
  // Both flags must be down again once Undo ends, or they would still be in force for the next
  // command.
  EXPECT_FALSE(Peer().SuppressEvents());
  EXPECT_FALSE(Peer().SuppressDelete());
  EXPECT_FALSE(Peer().Adding());
  EXPECT_EQ(RS().RecordCount(), 3);
  RunLoop();
  // A send after the undo proves that no insert was left pending: the file still has its 3 rows.
  Bar().UpdateBatch();
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "3");
  EXPECT_EQ(Box().Count(), 0);
}

TEST_F(CommandsTest, UndoOfAnEditedRowPutsTheStoredValuesBack) {
  Open();
  RS().setValue(kName, Variant("Zed"));
  RS().setValue(kAge, Variant(99));
  Click("Undo");
  EXPECT_EQ(RS().Value(kName), Variant("Ann"));
  EXPECT_EQ(RS().Value(kAge).ToInt64(), 30);
  EXPECT_EQ(RS().EditMode(), adEditNone);
  RunLoop();
  EXPECT_EQ(RS().PendingCount(), 0u);
}

TEST_F(CommandsTest, UndoRefusedKeepsTheEditAndTheAddingFlag) {
  Open();
  Click("Add");
  answers_["BeforeUndo"] = adStatusCancel;
  Click("Undo");
  // After a refusal the new row stays in edit, so the same Undo can be tried again below and then
  // succeeds.
  EXPECT_TRUE(Peer().Adding());
  EXPECT_EQ(RS().EditMode(), adEditAdd);
  answers_["BeforeUndo"] = adStatusOK;  // anything but 4 lets it go ahead
  Click("Undo");
  EXPECT_FALSE(Peer().Adding());
  EXPECT_EQ(RS().RecordCount(), 3);
}

TEST_F(CommandsTest, DeletingTheFirstRowMovesTheFirstBookmark) {
  Open();
  Click("Delete");
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeDelete"});
  EXPECT_EQ(Peer().DeletedBookmark(), Bookmark(1));
  // Row 1 was the stored first bookmark, so its deletion arms the timer; deleting row 2 of 3 does
  // not.
  EXPECT_TRUE(Peer().BookmarkTimerArmed());
  EXPECT_EQ(Peer().FirstBookmark(), Bookmark(2));  // the move after the delete reads it afresh
  RunLoop();
  EXPECT_EQ(Peer().FirstBookmark(), Bookmark(2));
  EXPECT_FALSE(ButtonOn("First"));
  EXPECT_FALSE(ButtonOn("Previous"));
  EXPECT_TRUE(ButtonOn("Next"));
  EXPECT_EQ(NameOnDisk(1), "Ann");  // batch mode: pending
}

TEST_F(CommandsTest, DeletingTheLastRowMovesTheLastBookmark) {
  Open();
  Click("Last");
  Click("Delete");
  RunLoop();
  // With row 3 gone the current row falls back to row 2, which is now the last, so Next and Last
  // go off while First stays on.
  EXPECT_EQ(RS().Bookmark(), Bookmark(2));
  EXPECT_EQ(Peer().LastBookmark(), Bookmark(2));
  EXPECT_FALSE(ButtonOn("Next"));
  EXPECT_FALSE(ButtonOn("Last"));
  EXPECT_TRUE(ButtonOn("First"));
}

TEST_F(CommandsTest, DeletingTheOnlyRowDisablesTheFive) {
  Open(UpdateTypeBatch, "single");
  Click("Delete");
  RunLoop();
  // Bof and Eof both true is how a recordset says it has no rows.
  EXPECT_TRUE(RS().Bof() && RS().Eof());
  for (const char* key : {"First", "Previous", "Next", "Last", "Delete"})
    EXPECT_FALSE(ButtonOn(key)) << key;
  // Add has to stay on, since it is the way out of an empty recordset.
  EXPECT_TRUE(ButtonOn("Add"));
}

TEST_F(CommandsTest, DeletingAMiddleRowArmsNothing) {
  Open();
  Click("Next");
  Click("Delete");
  EXPECT_EQ(Peer().DeletedBookmark(), Bookmark(2));
  // Rows 1 and 3 are still the ends, so the stored first and last bookmarks need no new reading.
  EXPECT_FALSE(Peer().BookmarkTimerArmed());
}

TEST_F(CommandsTest, DeleteInCurrentModeIsSentOnceUnderTheHourglass) {
  Open(UpdateTypeCurrent);
  Click("Delete");
  // The pointer is set to 11 and put back to 0 once, around a single send.
  EXPECT_EQ(Host().MousePointerHistory(), (std::vector<int>{11, 0}));
  EXPECT_EQ(NameOnDisk(1), "(none)");
  RunLoop();
  // Row 1 is gone, so this edits row 2, Bob.
  RS().setValue(kName, Variant("Bo"));
  RunLoop();  // the next send carries the edit, not the delete again
  Bar().UpdateBatch();
  EXPECT_EQ(NameOnDisk(2), "Bo");
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "2");
  EXPECT_EQ(Box().Count(), 0);
}

TEST_F(CommandsTest, DeleteRefusedInCurrentModeStillSends) {
  Open(UpdateTypeCurrent);
  answers_["BeforeDelete"] = adStatusCancel;
  Click("Delete");
  EXPECT_EQ(RS().RecordCount(), 3);
  // The host's refusal keeps the row but does not skip the send that follows in current mode.
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAllChapters});
  EXPECT_FALSE(Peer().SuppressEvents());
}

TEST_F(CommandsTest, DeleteInBatchModeTouchesNoPointerAndNoServer) {
  Open();
  Click("Delete");
  EXPECT_TRUE(Host().MousePointerHistory().empty());
  EXPECT_TRUE(db_->send_affects.empty());
  EXPECT_EQ(RS().PendingCount(), 1u);
}

TEST_F(CommandsTest, CommandsWithoutARecordsetPassOverEveryFailure) {
  // Open is not called, so every command below has to cope without a recordset.
  Bar().setUpdateType(UpdateTypeCurrent);
  Click("Add");
  EXPECT_EQ(events_, std::vector<std::string>{"BeforeInsert"});
  EXPECT_TRUE(Peer().Adding());
  EXPECT_EQ(Box().Count(), 2);  // UpdateBatch shows its server call and local commit
  for (const char* key : {"First", "Previous", "Next", "Last", "Delete", "Save", "Undo"})
    EXPECT_NO_THROW(Click(key)) << key;
  // Add raised this flag even though no row could be added; the commands run since then must have
  // cleared it.
  EXPECT_FALSE(Peer().Adding());
  EXPECT_FALSE(Peer().SuppressEvents());
  EXPECT_FALSE(Peer().SuppressDelete());
}

}  // namespace
}  // namespace ostrel::test
