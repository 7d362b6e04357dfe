// Pending bookkeeping: what the sending side sees, what an acknowledgement or its
// absence does to it, and the local batch operations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordset_fixture.h"

namespace ostrel {
namespace {

using test::MakePeople;

std::vector<std::uint64_t> Ids(const std::vector<PendingRow>& rows) {
  std::vector<std::uint64_t> out;
  for (const PendingRow& r : rows)
    out.push_back(r.row_id);
  return out;
}

// The provider's side of a successful send: acknowledge every row sent.
void SendAndAck(Recordset& rs, std::int32_t affect = adAffectAllChapters) {
  std::vector<RowAck> acks;
  for (const PendingRow& r : rs.PendingRows(affect))
    acks.push_back({r.row_id, {}});
  rs.Acknowledge(acks);
}

class Pending : public ::testing::Test {
 protected:
  void SetUp() override {
    rs = MakePeople(5);
    rs->setMarshalOptions(adMarshalModifiedOnly);
  }
  RecordsetPtr rs;
};

TEST_F(Pending, AnEditInProgressIsMarshalledWithItsChangedColumns) {
  rs->setBookmark(Bookmark(2));
  rs->setValue(1, Variant("changed"));
  const auto rows = rs->PendingRows(adAffectAll);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].row_id, 2u);
  EXPECT_EQ(rows[0].op, RowOp::kUpdate);
  EXPECT_EQ(rows[0].values[1], Variant("changed"));
  EXPECT_EQ(rows[0].baseline[1], Variant("n2"));
  EXPECT_EQ(rows[0].changed, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(rs->PendingCount(), 1u);
  EXPECT_EQ(rs->EditMode(), adEditInProgress);  // marshalling changed nothing
}

TEST_F(Pending, AcknowledgedSendThenLocalUpdateBatchClearsIt) {
  rs->setValue(1, Variant("a"));
  SendAndAck(*rs);
  EXPECT_EQ(rs->PendingCount(), 0u);
  rs->UpdateBatch(adAffectAllChapters);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(rs->Value(1), Variant("a"));
  EXPECT_EQ(rs->Fields()[1].UnderlyingValue(), Variant("a"));
  EXPECT_EQ(rs->Status(), adRecUnmodified);
}

TEST_F(Pending, RefusedSendThenLocalUpdateBatchKeepsEveryChange) {
  rs->setValue(1, Variant("a"));
  rs->Update();
  rs->MoveNext();
  rs->Delete(adAffectCurrent);
  rs->AddNew();
  rs->setValue(0, Variant(100));
  (void)rs->PendingRows(adAffectAllChapters);  // sent, but the server refused: no Acknowledge
  rs->UpdateBatch(adAffectAllChapters);
  const auto rows = rs->PendingRows(adAffectAll);
  EXPECT_EQ(Ids(rows), (std::vector<std::uint64_t>{1, 2, 6}));
  EXPECT_EQ(rows[0].op, RowOp::kUpdate);
  EXPECT_EQ(rows[1].op, RowOp::kDelete);
  EXPECT_EQ(rows[2].op, RowOp::kInsert);
  EXPECT_EQ(rs->PendingCount(), 3u);
}

TEST_F(Pending, AnAcknowledgedDeleteIsNeverMarshalledAgain) {
  rs->setBookmark(Bookmark(3));
  rs->Delete(adAffectCurrent);
  SendAndAck(*rs);
  rs->UpdateBatch();
  EXPECT_TRUE(rs->PendingRows(adAffectAll).empty());
  rs->setMarshalOptions(adMarshalAll);
  EXPECT_EQ(Ids(rs->PendingRows(adAffectAll)), (std::vector<std::uint64_t>{1, 2, 4, 5}));
  rs->CancelBatch();  // nothing pending: the row stays deleted
  EXPECT_EQ(rs->RecordCount(), 4);
}

TEST_F(Pending, AcknowledgementBringsServerValuesIntoValuesAndBaselines) {
  rs->AddNew();
  rs->setValue(1, Variant("new"));
  EXPECT_TRUE(rs->PendingRows(adAffectAll).empty());  // being added: no change yet
  rs->Update();
  const auto rows = rs->PendingRows(adAffectAll);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, RowOp::kInsert);
  EXPECT_TRUE(rows[0].baseline.empty());
  EXPECT_EQ(rows[0].changed, (std::vector<bool>{false, true, false}));  // unset id: a default
  rs->Acknowledge({{rows[0].row_id, {{0, Variant(42)}, {2, Variant("2.5")}}}});
  EXPECT_EQ(rs->Value(0), Variant(42));
  EXPECT_EQ(rs->Value(2), Variant(2.5));  // converted to the column type
  rs->UpdateBatch(adAffectAllChapters);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->Fields()["ID"].UnderlyingValue(), Variant(42));
  EXPECT_EQ(rs->Status(), adRecUnmodified);
}

TEST_F(Pending, AWrongAcknowledgementAppliesNothing) {
  rs->setValue(1, Variant("a"));
  rs->Update();
  EXPECT_THROW(rs->Acknowledge({{1, {}}, {99, {}}}), Error);
  EXPECT_THROW(rs->Acknowledge({{1, {{0, Variant("not a number")}}}}), Error);
  EXPECT_EQ(rs->PendingCount(), 1u);
}

TEST_F(Pending, MarshalAllSendsUnchangedRowsToo) {
  rs->setMarshalOptions(adMarshalAll);
  rs->setValue(1, Variant("a"));
  const auto rows = rs->PendingRows(adAffectAll);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].op, RowOp::kUpdate);
  EXPECT_EQ(rows[1].op, RowOp::kUnchanged);
  EXPECT_EQ(rs->PendingRows(adAffectCurrent).size(), 1u);
  SendAndAck(*rs, adAffectAll);
  rs->UpdateBatch();
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->Fields()[1].UnderlyingValue(), Variant("a"));
  rs->MoveNext();
  EXPECT_EQ(rs->Fields()[1].UnderlyingValue(), Variant("n2"));
  EXPECT_EQ(rs->Status(), adRecUnmodified);
}

TEST_F(Pending, WritingTheBaselineBackLeavesNothingPending) {
  rs->setValue(1, Variant("a"));
  rs->Update();
  rs->setValue(1, Variant("n1"));
  EXPECT_EQ(rs->PendingCount(), 0u);
  rs->Update();
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->Status(), adRecUnmodified);
}

TEST_F(Pending, CancelBatchPutsBaselinesBackAndDropsNewRows) {
  rs->setValue(1, Variant("a"));
  rs->Update();
  rs->MoveNext();
  rs->Delete(adAffectCurrent);
  rs->AddNew();
  rs->Update();
  rs->CancelBatch();
  EXPECT_EQ(rs->RecordCount(), 5);
  EXPECT_EQ(rs->PendingCount(), 0u);
  rs->MoveFirst();
  EXPECT_EQ(rs->Value(1), Variant("n1"));
  rs->MoveNext();
  EXPECT_EQ(rs->Value(1), Variant("n2"));
}

TEST_F(Pending, AcceptAllChangesMakesTheCurrentValuesTheBaselines) {
  rs->setValue(1, Variant("a"));
  rs->MoveLast();
  rs->Delete(adAffectCurrent);
  rs->AddNew();
  rs->setValue(0, Variant(6));
  rs->AcceptAllChanges();
  EXPECT_EQ(rs->PendingCount(), 0u);
  rs->Update();  // the row being added was no change yet: completed, it is one
  EXPECT_EQ(rs->PendingCount(), 1u);
  EXPECT_EQ(rs->RecordCount(), 5);
}

TEST_F(Pending, UndoByUnderlyingValuesThenCancelUpdateRestoresTheRow) {
  rs->setValue(1, Variant("a"));
  rs->setValue(2, Variant(99.0));
  for (std::size_t i = 0; i < rs->Fields().Count(); ++i)
    rs->Fields()[i].setValue(rs->Fields()[i].UnderlyingValue());
  rs->CancelUpdate();
  EXPECT_EQ(rs->Value(1), Variant("n1"));
  EXPECT_EQ(rs->PendingCount(), 0u);
}

}  // namespace
}  // namespace ostrel
