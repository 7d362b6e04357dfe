// What reaches the server is what the host accepted, whatever the order of the
// user's flows: a row being added is sent only once completed and announced as an
// insert, a refused change never rides along with a later send, a host that
// reloads inside an event does not pull the recordset away from the command, a
// failed send of a delete is shown, and the buttons match the real position after
// every flow.
#include "fixture.h"

namespace ostrel::test {
namespace {

using AcceptedTest = ControlTest;
using Rows = std::vector<std::string>;

constexpr char kPeople[] = "SELECT id, name FROM people ORDER BY id";

// Typing into row 1 and clicking Add before the commit timer ran: the timer must
// commit the accepted edit of row 1, not the new row the user has not saved.
TEST_F(AcceptedTest, AddBeforeTheCommitTimerRanSendsNoBlankRow) {
  Open(UpdateTypeCurrent);
  consumer_.Last()->setValue(kName, Variant("Zed"));
  Click("Add");
  RunLoop();
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();  // name is NOT NULL
  EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Zed", "2|Bob", "3|Cid"}));
  EXPECT_EQ(events_, (Rows{"BeforeUpdate", "BeforeUpdate"}));  // the write, then Add
  RS().setValue(kName, Variant("Dee"));
  Click("Save");
  RunLoop();
  EXPECT_EQ(events_.back(), "BeforeInsert");
  EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Zed", "2|Bob", "3|Cid", "4|Dee"}));
  EXPECT_EQ(RS().PendingCount(), 0u);
}

// The same with the host's own AddNew: the edit of row 1 goes, the new row stays
// until it is completed, and undoing it leaves nothing on disk.
TEST_F(AcceptedTest, TheCommitTimerLeavesARowBeingAddedAlone) {
  Open(UpdateTypeCurrent);
  consumer_.Last()->setValue(kName, Variant("Zed"));
  RS().AddNew();
  RunLoop();
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();
  EXPECT_EQ(RS().EditMode(), adEditAdd);
  EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Zed", "2|Bob", "3|Cid"}));
  RS().CancelUpdate();
  RunLoop();
  EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Zed", "2|Bob", "3|Cid"}));
  EXPECT_EQ(RS().PendingCount(), 0u);
}

// A host that refuses every insert: however the new row is completed afterwards, it
// is announced as an insert again, and never reaches the table.
TEST_F(AcceptedTest, ARefusedInsertIsAnnouncedAsAnInsertAgainAndNeverSaved) {
  for (std::int32_t mode : {UpdateTypeCurrent, UpdateTypeBatch}) {
    SCOPED_TRACE(mode == UpdateTypeCurrent ? "current" : "batch");
    Host().Unbind(&consumer_);
    Make();
    Open(mode);
    answers_["BeforeInsert"] = adStatusCancel;
    Click("Add");
    RS().setValue(kName, Variant("Dee"));
    Click("Save");
    EXPECT_THROW(RS().MovePrevious(), Error);
    EXPECT_THROW(RS().Update(), Error);
    Bar().UpdateBatch();
    RunLoop();
    const Rows after_add(events_.begin() + 1, events_.end());
    EXPECT_EQ(after_add, (Rows(after_add.size(), "BeforeInsert")));
    EXPECT_EQ(after_add.size(), 4u);  // Save, its Move(0), the move, Update
    EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
    EXPECT_EQ(RS().EditMode(), adEditAdd);
  }
}

// Current mode: the host accepted the first change but refuses saving the row; the
// commit timer, already armed, must not send the refused edit. Save, which asks
// again and is accepted, sends it.
TEST_F(AcceptedTest, AnEditWhoseSaveWasRefusedWaitsForAnAcceptedSave) {
  Open(UpdateTypeCurrent);
  RS().setValue(kName, Variant("Zed"));
  answers_["BeforeUpdate"] = adStatusCancel;
  EXPECT_THROW(RS().Update(), Error);
  RunLoop();
  EXPECT_EQ(NameOnDisk(1), "Ann");
  EXPECT_EQ(RS().Value(kName), Variant("Zed"));  // the user's text is kept
  answers_.clear();
  Click("Save");
  RunLoop();
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_EQ(RS().PendingCount(), 0u);
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();
}

// A host that reloads (RefreshData) or hands over another recordset
// (SourceRecordset) inside an event raised while a command runs: the command's
// call finishes on the recordset it started on; the bar goes on with the new one.
TEST_F(AcceptedTest, AHostReplacingTheRecordsetInsideAnEventDoesNotPullItAway) {
  struct LastOnly : platform::DataConsumer {
    void TakeRecordset(const RecordsetPtr& rs) override { last = rs; }
    RecordsetPtr last;
  };
  struct Case {
    const char* name;
    const char* event;
    const char* button;
    bool put;  // SourceRecordset instead of RefreshData
  };
  for (const Case& c :
       {Case{"RefreshData in BeforeDelete", "BeforeDelete", "Delete", false},
        Case{"SourceRecordset in BeforeDelete", "BeforeDelete", "Delete", true},
        Case{"RefreshData in BeforeUpdate of Undo", "BeforeUpdate", "Undo", false},
        Case{"SourceRecordset in BeforeUpdate of Undo", "BeforeUpdate", "Undo", true}}) {
    SCOPED_TRACE(c.name);
    Host().Unbind(&consumer_);
    Make();
    LastOnly consumer;  // keeps no earlier recordset alive
    Bar().setConnect(file_.Connect());
    Bar().setFetchMetaData(true);
    Bar().setRecordSource("people");
    Host().Bind(&consumer, "");
    RecordsetPtr fresh = MemoryRecordset({7});
    ChangeEvent& event =
        std::string(c.event) == "BeforeDelete" ? Bar().BeforeDelete : Bar().BeforeUpdate;
    bool replaced = false;
    event.Connect([&](RecordsetPtr&, DatabasePtr, std::int32_t&) {
      if (std::exchange(replaced, true)) return;
      if (c.put)
        Bar().setSourceRecordset(fresh);
      else
        Bar().RefreshData();
    });
    Click(c.button);
    RunLoop();
    EXPECT_TRUE(replaced);
    ASSERT_TRUE(Bar().Recordset());
    EXPECT_EQ(Bar().Recordset()->RecordCount(), c.put ? 1 : 3);
    EXPECT_EQ(file_.Rows(kPeople), (Rows{"1|Ann", "2|Bob", "3|Cid"}));
    Host().Unbind(&consumer);
  }
}

TEST_F(AcceptedTest, AFailedSendOfADeleteIsShownAndTheDeleteStaysPending) {
  Open(UpdateTypeCurrent);
  db_->failing = {"SendBatch"};
  Click("Delete");
  ASSERT_EQ(Box().Count(), 1);
  EXPECT_EQ(Box().LastText(), "SendBatch failed: the data server cannot be reached.");
  EXPECT_EQ(Host().MousePointer(), 0);
  EXPECT_EQ(RS().PendingCount(), 1u);
  db_->failing.clear();
  Click("Delete");  // the next send takes both
  EXPECT_EQ(file_.Rows(kPeople), (Rows{"3|Cid"}));
  EXPECT_EQ(Box().Count(), 1);
}

// Each flow ends where the buttons First, Previous, Next, Last and Delete must read
// as `expected` (1 on, 0 off), before and after the timers ran.
TEST_F(AcceptedTest, ButtonsMatchTheRealPositionAfterEveryFlow) {
  struct Flow {
    const char* name;
    const char* source;
    std::function<void(AcceptedTest&)> run;
    const char* expected;
  };
  const Flow flows[] = {
      {"Add then Save on an empty table", "empty",
       [](AcceptedTest& t) {
         t.Click("Add");
         t.RS().setValue(1, Variant("x"));
         t.Click("Save");
       },
       "00001"},
      {"Add then Undo on the last row", "people",
       [](AcceptedTest& t) {
         t.Click("Last");
         t.Click("Add");
         t.Click("Undo");
       },
       "11001"},
      {"two deletes of the last row before the bookmark timer", "people",
       [](AcceptedTest& t) {
         t.Click("Last");
         t.Click("Delete");
         t.Click("Delete");
       },
       "00001"},
      {"delete of the first row, then Next", "people",
       [](AcceptedTest& t) {
         t.Click("Delete");
         t.Click("Next");
       },
       "11001"},
  };
  const char* keys[] = {"First", "Previous", "Next", "Last", "Delete"};
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.name);
    Host().Unbind(&consumer_);
    Make();
    Open(UpdateTypeBatch, f.source);
    f.run(*this);
    for (bool ran : {false, true}) {
      if (ran) RunLoop();
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ButtonOn(keys[i]), f.expected[i] == '1') << keys[i] << (ran ? " after" : "");
    }
  }
}

}  // namespace
}  // namespace ostrel::test
