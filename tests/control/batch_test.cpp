// The batch methods over a real SQLite file: the affect value passed on, the
// hourglass around the server call only, failures shown one box per step with the
// change kept pending and sent once after the server recovers, and UpdateBatchConf
// with a real conflict made by a second connection.
#include "fixture.h"

namespace ostrel::test {
namespace {

using BatchTest = ControlTest;

// Refuses every update notification, so the local commit of UpdateBatch fails.
class RefuseUpdates : public RecordsetListener {
 public:
  void WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t& status,
                        Recordset*) override {
    if (reason == adRsnUpdate) status = adStatusCancel;
  }
};

// A consumer that notes the mouse pointer at the moment it is answered.
class PointerConsumer : public platform::DataConsumer {
 public:
  explicit PointerConsumer(platform::Container& host) : host_(host) {}
  void TakeRecordset(const RecordsetPtr& rs) override {
    received.push_back(rs);
    pointers.push_back(host_.MousePointer());
  }
  std::vector<RecordsetPtr> received;
  std::vector<int> pointers;

 private:
  platform::Container& host_;
};

TEST_F(BatchTest, UpdateBatchSendsUnderTheHourglassAndCommitsLocally) {
  Open();
  std::vector<int> pointer_at_send;
  db_->on_call = [&](const std::string& call) {
    if (call == "SendBatch") pointer_at_send.push_back(Host().MousePointer());
  };
  RS().setValue(kName, Variant("Zed"));
  Variant result = Bar().UpdateBatch();
  EXPECT_TRUE(result.IsEmpty());
  EXPECT_EQ(pointer_at_send, std::vector<int>{11});
  EXPECT_EQ(Host().MousePointerHistory(), (std::vector<int>{11, 0}));
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAll});
  EXPECT_EQ(RS().EditMode(), adEditNone);
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_FALSE(Peer().SuppressEvents());
  Bar().UpdateBatch(adAffectCurrent);
  EXPECT_EQ(db_->send_affects.back(), adAffectCurrent);  // passed on unchanged
}

TEST_F(BatchTest, FailedSendKeepsTheChangePendingUntilTheServerRecovers) {
  Open();
  RS().AddNew();
  RS().setValue(kName, Variant("Dee"));
  RS().Update();
  db_->failing = {"SendBatch"};
  Bar().UpdateBatch();
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Host().MousePointerHistory(), (std::vector<int>{11, 0}));
  EXPECT_EQ(RS().PendingCount(), 1u);  // the local commit kept what the server did not take
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM people").front(), "3");
  db_->failing.clear();
  Bar().UpdateBatch();
  Bar().UpdateBatch();
  EXPECT_EQ(file_.Rows("SELECT name FROM people WHERE id > 3"), std::vector<std::string>{"Dee"});
  EXPECT_EQ(RS().PendingCount(), 0u);
  EXPECT_EQ(Box().Count(), 1);
}

TEST_F(BatchTest, FailedSendAndFailedLocalCommitGiveTwoBoxesInOrder) {
  Open();
  RefuseUpdates refuse;
  Recordset::ConnectionId id = RS().Advise(&refuse);
  RS().setValue(kName, Variant("Zed"));
  db_->failing = {"SendBatch"};
  EXPECT_TRUE(Bar().UpdateBatch().IsEmpty());
  ASSERT_EQ(Box().Count(), 2);
  EXPECT_EQ(Box().Shown()[0].text, "SendBatch failed: the data server cannot be reached.");
  EXPECT_NE(Box().Shown()[1].text, Box().Shown()[0].text);
  EXPECT_FALSE(Peer().SuppressEvents());
  RS().Unadvise(id);
  db_->failing.clear();
  Bar().UpdateBatch();  // the refused completion holds the edit back until it is completed
  EXPECT_EQ(NameOnDisk(1), "Ann");
  RS().Update();
  Bar().UpdateBatch();
  EXPECT_EQ(NameOnDisk(1), "Zed");
  EXPECT_EQ(Box().Count(), 2);
}

TEST_F(BatchTest, WithoutARecordsetBothStepsAreShown) {
  EXPECT_TRUE(Bar().UpdateBatch().IsEmpty());
  EXPECT_EQ(Box().Count(), 2);
  EXPECT_EQ(Host().MousePointer(), 0);
}

TEST_F(BatchTest, UpdateBatchConfHandsBackARealConflictAndAppliesNothing) {
  Open();
  PointerConsumer conflict_view(Host());
  Host().Bind(&conflict_view, "Conflict");
  EXPECT_EQ(Bar().ConflictRecordset(), nullptr);
  RS().setValue(kName, Variant("Zed"));
  RS().MoveNext();
  RS().setValue(kName, Variant("Bea"));
  file_.Exec("UPDATE people SET name = 'Other' WHERE id = 1");  // a second connection

  EXPECT_TRUE(Bar().UpdateBatchConf().IsEmpty());
  RecordsetPtr conflicts = Bar().ConflictRecordset();
  ASSERT_NE(conflicts, nullptr);
  EXPECT_GE(conflicts->RecordCount(), 1);
  ASSERT_EQ(conflict_view.received.size(), 2u);
  EXPECT_EQ(conflict_view.received.back(), conflicts);  // "Conflict" serves the conflict rows
  EXPECT_EQ(conflict_view.pointers.back(), 0);          // told after the pointer is restored
  EXPECT_EQ(Host().MousePointerHistory(), (std::vector<int>{11, 0}));
  EXPECT_EQ(NameOnDisk(1), "Other");
  EXPECT_EQ(NameOnDisk(2), "Bob");
  EXPECT_EQ(RS().PendingCount(), 2u);  // nothing is committed locally
  EXPECT_EQ(Box().Count(), 0);

  file_.Exec("UPDATE people SET name = 'Zed' WHERE id = 1");
  RS().CancelBatch();
  Bar().UpdateBatchConf();  // no conflict: the earlier rows are dropped, nobody is told
  EXPECT_EQ(Bar().ConflictRecordset(), nullptr);
  EXPECT_EQ(conflict_view.received.size(), 2u);
  Host().Unbind(&conflict_view);
}

TEST_F(BatchTest, FailedSendBatchConfIsShownAndRestoresThePointer) {
  Open();
  db_->failing = {"SendBatchConf"};
  Bar().UpdateBatchConf(adAffectAllChapters);
  EXPECT_EQ(Box().Count(), 1);
  EXPECT_EQ(Host().MousePointer(), 0);
  EXPECT_EQ(db_->send_affects, std::vector<std::int32_t>{adAffectAllChapters});
  EXPECT_EQ(Bar().ConflictRecordset(), nullptr);
}

}  // namespace
}  // namespace ostrel::test
