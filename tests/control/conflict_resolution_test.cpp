// The component's conflict and pending-change API over a real SQLite file: in
// UpdateTypeCurrent mode a conflict on one row is offered at once and blocks the
// other rows only until it is resolved or dropped; every kind of pending change is
// taken back in both update types as if it was never made; a refresh keeps the
// pending changes and the current row.
#include "fixture.h"

namespace ostrel::test {
namespace {

// Plays two users against one table: changes made through the recordset are the user's own, and
// changes made with file_.Exec are someone else's. Each test starts with Reopen, makes changes,
// then resolves or reverts them through Bar() and compares the recordset and the file with the
// expected rows. Disk and InRecordset give rows in the same "id|name|age" form, so both can be
// held against kStart.
class ConflictResolutionTest : public ControlTest {
 protected:
  // The order matters: the table is put back before Open reads it, and the box is cleared last, so
  // that LastText can only come from what the test does afterwards.
  void Reopen(std::int32_t update_type) {
    Host().Unbind(&consumer_);
    file_.Exec(
        "DELETE FROM people; INSERT INTO people VALUES (1, 'Ann', 30), (2, 'Bob', 40), "
        "(3, 'Cid', 50);");
    Make();
    Bar().ConflictsChanged.Connect([this] { ++conflict_notices_; });
    Open(update_type);
    Box().Clear();
  }
  // Edits the name of the current row and moves on, as a bound editor and the
  // user would; the commit of UpdateTypeCurrent runs from the loop.
  void Rename(const std::string& name) {
    RS().setValue(kName, Variant(name));
    // Move(0) stays on the same row but ends the edit, which is what lets the change be committed.
    RS().Move(0);
    RunLoop();
  }
  std::vector<std::string> Disk() const { return file_.Rows("SELECT * FROM people ORDER BY id"); }
  // Reads by position from 0, so a reverted row must come back in its old place as well as with
  // its old values to match kStart.
  std::vector<std::string> InRecordset() {
    std::vector<std::string> out;
    for (std::int64_t p = 0; p < RS().RecordCount(); ++p)
      out.push_back(RS().ValueAt(p, kId).ToText() + "|" + RS().ValueAt(p, kName).ToText() + "|" +
                    RS().ValueAt(p, kAge).ToText());
    return out;
  }
  const std::vector<std::string> kStart{"1|Ann|30", "2|Bob|40", "3|Cid|50"};
  int conflict_notices_ = 0;
};

TEST_F(ConflictResolutionTest, CurrentModeConflictWaitsForTheUserAndNothingIsLost) {
  enum class End { kKeepMine, kTakeTheirs, kRevert };
  for (End end : {End::kKeepMine, End::kTakeTheirs, End::kRevert}) {
    SCOPED_TRACE(static_cast<int>(end));
    Reopen(UpdateTypeCurrent);
    // The recordset still holds Ann as the stored name, so sending the rename of this row meets a
    // value it did not read.
    file_.Exec("UPDATE people SET name = 'Theirs' WHERE id = 1");
    Rename("Mine");  // row A
    ASSERT_EQ(Bar().Conflicts().Rows().size(), 1u);
    EXPECT_EQ(Bar().Conflicts().Rows()[0].key, "id = 1");
    EXPECT_GE(conflict_notices_, 1) << "the resolution is offered at once";
    EXPECT_NE(Box().LastText().find("id = 1"), std::string::npos) << Box().LastText();
    EXPECT_NE(Box().LastText().find("keep yours or take theirs"), std::string::npos);
    EXPECT_EQ(Box().LastText().find("reload"), std::string::npos) << Box().LastText();

    RS().MoveNext();
    Rename("Bea");  // row B
    RS().MoveNext();
    Rename("Cy");  // row C
    EXPECT_EQ(NameOnDisk(2), "Bob") << "the batch with A in it applies nothing";
    // The three are the conflicting rename of row 1 and the renames of rows 2 and 3 held back with
    // it.
    EXPECT_EQ(RS().PendingCount(), 3u);

    // The three calls pick their target differently: by index in the conflict list, all conflicts
    // at once, or by the row's bookmark. No send or loop run follows, so each call must itself get
    // Bea and Cy to the file.
    if (end == End::kKeepMine) Bar().ResolveConflictRow(0, Resolution::kKeepMine);
    if (end == End::kTakeTheirs) Bar().ResolveAllConflicts(Resolution::kTakeTheirs);
    if (end == End::kRevert) Bar().RevertChange(Bookmark(1));
    // Only keeping mine overwrites the other user's name; reverting drops the user's edit and
    // leaves Theirs on disk.
    EXPECT_EQ(NameOnDisk(1), end == End::kKeepMine ? "Mine" : "Theirs");
    EXPECT_EQ(NameOnDisk(2), "Bea");
    EXPECT_EQ(NameOnDisk(3), "Cy");
    EXPECT_EQ(RS().PendingCount(), 0u);
    EXPECT_TRUE(Bar().Conflicts().Empty());
  }
}

TEST_F(ConflictResolutionTest, EachKindOfPendingChangeRevertsInBothUpdateTypes) {
  enum class Kind { kInsert, kUpdate, kDelete };
  for (std::int32_t type : {UpdateTypeBatch, UpdateTypeCurrent}) {
    for (Kind kind : {Kind::kInsert, Kind::kUpdate, Kind::kDelete}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(static_cast<int>(kind)));
      Reopen(type);
      // Without this, current mode would send the change from the loop and nothing would be left
      // to revert.
      db_->failing = {"SendBatch"};  // in UpdateTypeCurrent the change stays unsent
      RS().MoveNext();               // Bob
      if (kind == Kind::kInsert) {
        Click("Add");
        RunLoop();
        Rename("Dee");
      } else if (kind == Kind::kUpdate) {
        Rename("Bert");
      } else {
        Click("Delete");
        RunLoop();
      }
      std::vector<PendingChange> pending = Bar().PendingChanges();
      ASSERT_EQ(pending.size(), 1u);
      const PendingChange& change = pending[0];
      EXPECT_EQ(change.op, kind == Kind::kInsert   ? RowOp::kInsert
                           : kind == Kind::kUpdate ? RowOp::kUpdate
                                                   : RowOp::kDelete);
      if (kind == Kind::kUpdate) {
        EXPECT_EQ(change.key, "id = 2");
        // Only the edited column is listed, although the old and new values are indexed by column
        // number.
        EXPECT_EQ(change.fields, std::vector<std::size_t>{kName});
        EXPECT_EQ(change.old_values[kName], Variant("Bob"));
        EXPECT_EQ(change.new_values[kName], Variant("Bert"));
      }
      Bar().RevertChange(change.bookmark);
      EXPECT_TRUE(Bar().PendingChanges().empty());
      EXPECT_EQ(InRecordset(), kStart);
      db_->failing.clear();
      // Sending works again from here, so a change that the revert had only hidden would now reach
      // the file and break the comparison with kStart.
      Bar().UpdateBatch();
      EXPECT_EQ(Disk(), kStart);
      EXPECT_EQ(InRecordset(), kStart);
    }
  }
}

TEST_F(ConflictResolutionTest, RevertAllTakesEveryChangeBack) {
  Reopen(UpdateTypeBatch);
  Rename("Ada");
  RS().MoveNext();
  RS().Delete();
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  RS().Update();
  // One change of each kind: Ann's update, Bob's delete and Dee's insert.
  ASSERT_EQ(Bar().PendingChanges().size(), 3u);
  Bar().RevertAllChanges();
  EXPECT_EQ(InRecordset(), kStart);
  EXPECT_EQ(RS().PendingCount(), 0u);
}

TEST_F(ConflictResolutionTest, RefreshKeepingChangesKeepsThemAndTheCurrentRow) {
  Reopen(UpdateTypeBatch);
  Rename("Ada");
  RS().MoveNext();
  RS().setValue(kAge, Variant(41));
  RS().Update();
  // Row 2 now has age 41 in the recordset and 44 in the file, a conflict on the same field. Row 4
  // is new and must simply appear, and the rename of row 1 meets no change at all.
  file_.Exec("UPDATE people SET age = 44 WHERE id = 2; INSERT INTO people VALUES (4, 'Dan', 20)");
  const std::size_t received = consumer_.Received().size();
  Bar().RefreshKeepingChanges();
  // The consumer gets one new recordset for the whole refresh, not one for each row or change put
  // back.
  EXPECT_EQ(consumer_.Received().size(), received + 1);
  EXPECT_EQ(consumer_.Last(), Bar().Recordset());
  EXPECT_EQ(RS().RecordCount(), 4);
  EXPECT_EQ(RS().Fields()["id"].Value(), Variant(2)) << "current row kept by key";
  EXPECT_EQ(RS().PendingCount(), 2u);
  ASSERT_EQ(Bar().Conflicts().Rows().size(), 1u);
  EXPECT_EQ(Bar().Conflicts().Rows()[0].key, "id = 2");
  Bar().ResolveAllConflicts(Resolution::kKeepMine);
  EXPECT_TRUE(Bar().SendAgain());
  // Bob ends at 41 because the user's value won over 44, and Dan survives because the send touches
  // only changed rows.
  EXPECT_EQ(Disk(), (std::vector<std::string>{"1|Ada|30", "2|Bob|41", "3|Cid|50", "4|Dan|20"}));
}

}  // namespace
}  // namespace ostrel::test
