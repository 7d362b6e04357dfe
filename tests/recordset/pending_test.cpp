// Pending bookkeeping: what the sending side sees, what an acknowledgement or its
// absence does to it, and the local batch operations.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/recordset_internal.h"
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
  // The value lists are empty: the server confirms the rows and sends back no values of its own.
  // With adMarshalAll the unchanged rows are acknowledged as well.
  std::vector<RowAck> acks;
  for (const PendingRow& r : ostrel::RecordsetInternal::PendingRows(rs, affect))
    acks.push_back({r.row_id, {}});
  ostrel::RecordsetInternal::Acknowledge(rs, acks);
}

class Pending : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with rows 1 to 5 named n1 to n5. Under adMarshalModifiedOnly PendingRows
    // lists just changed rows; tests that want the others switch to adMarshalAll.
    rs = MakePeople(5);
    rs->setMarshalOptions(adMarshalModifiedOnly);
  }
  RecordsetPtr rs;
};

TEST_F(Pending, AnEditInProgressIsMarshalledWithItsChangedColumns) {
  rs->setBookmark(Bookmark(2));
  rs->setValue(1, Variant("changed"));
  // No Update was called, so this shows an open edit being sent: current values, the baseline they
  // replace and a changed flag per column, without closing the edit.
  const auto rows = ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll);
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
  // The acknowledgement alone clears the row, although its edit was never completed. The
  // UpdateBatch that follows must not make it pending again, and the baseline has become a.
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
  // Builds one change of each kind: row 1 updated, row 2 deleted, and a sixth row still being
  // added when the send is refused.
  rs->setValue(1, Variant("a"));
  rs->Update();
  rs->MoveNext();
  rs->Delete(adAffectCurrent);
  rs->AddNew();
  rs->setValue(0, Variant(100));
  (void)ostrel::RecordsetInternal::PendingRows(
      *rs, adAffectAllChapters);  // sent, but the server refused: no Acknowledge
  // With no acknowledgement, the local batch update only completes the row being added, which
  // turns it into an insert with row id 6; it must not treat the three changes as sent.
  rs->UpdateBatch(adAffectAllChapters);
  const auto rows = ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll);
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
  EXPECT_TRUE(ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll).empty());
  rs->setMarshalOptions(adMarshalAll);
  EXPECT_EQ(Ids(ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll)),
            (std::vector<std::uint64_t>{1, 2, 4, 5}));
  rs->CancelBatch();  // nothing pending: the row stays deleted
  EXPECT_EQ(rs->RecordCount(), 4);
}

TEST_F(Pending, AcknowledgementBringsServerValuesIntoValuesAndBaselines) {
  rs->AddNew();
  rs->setValue(1, Variant("new"));
  EXPECT_TRUE(ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll)
                  .empty());  // being added: no change yet
  rs->Update();
  const auto rows = ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, RowOp::kInsert);
  EXPECT_TRUE(rows[0].baseline.empty());
  EXPECT_EQ(rows[0].changed, (std::vector<bool>{false, true, false}));  // unset id: a default
  // The server supplies the key the client left unset and a text value for column 2. Both land in
  // the values and the baselines, so the row ends unmodified instead of pending again.
  ostrel::RecordsetInternal::Acknowledge(
      *rs, {{rows[0].row_id, {{0, Variant(42)}, {2, Variant("2.5")}}}});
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
  // Each list holds something that cannot be applied: an unknown row 99 behind a valid row 1, then
  // a text that does not convert for column 0. PendingCount still 1 shows row 1 was not
  // acknowledged on the way to the throw.
  EXPECT_THROW(ostrel::RecordsetInternal::Acknowledge(*rs, {{1, {}}, {99, {}}}), Error);
  EXPECT_THROW(ostrel::RecordsetInternal::Acknowledge(*rs, {{1, {{0, Variant("not a number")}}}}),
               Error);
  EXPECT_EQ(rs->PendingCount(), 1u);
}

TEST_F(Pending, MarshalAllSendsUnchangedRowsToo) {
  rs->setMarshalOptions(adMarshalAll);
  rs->setValue(1, Variant("a"));
  const auto rows = ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].op, RowOp::kUpdate);
  EXPECT_EQ(rows[1].op, RowOp::kUnchanged);
  EXPECT_EQ(ostrel::RecordsetInternal::PendingRows(*rs, adAffectCurrent).size(), 1u);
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
  // Pending is judged against the baseline, not by whether a write happened: going from n1 to a
  // and back to n1 drops the row at this write, before Update.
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
  // Five rows minus the delete plus the new one is also 5, so the count alone proves little; the
  // values below show that row 2 came back and row 1 lost its edit.
  EXPECT_EQ(rs->RecordCount(), 5);
  EXPECT_EQ(rs->PendingCount(), 0u);
  rs->MoveFirst();
  EXPECT_EQ(rs->Value(1), Variant("n1"));
  rs->MoveNext();
  EXPECT_EQ(rs->Value(1), Variant("n2"));
}

TEST_F(Pending, AcceptAllChangesMakesTheCurrentValuesTheBaselines) {
  rs->setValue(1, Variant("a"));
  // Leaving the row completes its edit. After the delete (4 rows) and AddNew, AcceptAllChanges
  // settles the update and the delete but leaves the added row open, so completing it gives a
  // count of 5 with one row pending.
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

// A late acknowledgement: rows sent, the reply only learnt after further changes.
// What the recordset then holds pending must bring the server to what the user
// sees, no more: each case gives the rows pending afterwards, as op and id:name.
struct LateCase {
  const char* name;
  std::function<void(Recordset&)> before;  // the changes sent
  std::function<void(Recordset&)> after;   // made while the reply was outstanding
  std::vector<std::pair<RowOp, std::string>> pending;
};

class LateAcknowledgement : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAcknowledgement, LeavesPendingWhatChangedSince) {
  const LateCase& c = GetParam();
  RecordsetPtr rs = MakePeople(3);
  rs->setMarshalOptions(adMarshalModifiedOnly);
  c.before(*rs);
  // Snapshot of what went out, taken before the later changes. AcknowledgeSent is given it to tell
  // what the server now holds from what the user did since.
  const std::vector<PendingRow> sent = ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll);
  // Inserts are answered with key 40 in column 0, as a server that assigns keys would; other rows
  // get no values.
  std::vector<RowAck> acks;
  for (const PendingRow& r : sent)
    acks.push_back(
        {r.row_id,
         r.op == RowOp::kInsert
             ? std::vector<std::pair<std::size_t, Variant>>{{0, Variant(std::int64_t{40})}}
             : std::vector<std::pair<std::size_t, Variant>>{}});
  c.after(*rs);
  ostrel::RecordsetInternal::AcknowledgeSent(*rs, sent, acks);
  std::vector<std::pair<RowOp, std::string>> pending;
  for (const PendingRow& r : ostrel::RecordsetInternal::PendingRows(*rs, adAffectAll))
    pending.emplace_back(r.op, r.values[0].ToText() + ":" + r.values[1].ToText());
  EXPECT_EQ(pending, c.pending);
  // Baselines are what the server now holds: a second acknowledgement of what is
  // pending now leaves nothing.
  SendAndAck(*rs, adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
}

void Rename(Recordset& rs, std::int64_t position, const char* name) {
  rs.setAbsolutePosition(position);
  rs.setValue(1, Variant(name));
  rs.Update();
}
// Leaves the id unset for the acknowledgement to fill. With three rows loaded the new one is at
// position 4, which is where the rename case finds it.
void AddRow(Recordset& rs) {
  rs.AddNew();
  rs.setValue(1, Variant("new"));
  rs.Update();
}
void DeleteAt(Recordset& rs, std::int64_t position) {
  rs.setAbsolutePosition(position);
  rs.Delete(adAffectCurrent);
}

// The pending change is the step from what the server took to what the user sees. Server has a and
// the user put n1 back: an update to n1. Server added row 40 and the user dropped it: a delete.
// Server deleted row 2 and the user restored it: an insert.
INSTANTIATE_TEST_SUITE_P(
    Cases, LateAcknowledgement,
    ::testing::Values(
        LateCase{"NothingSince", [](Recordset& rs) { Rename(rs, 1, "a"); }, [](Recordset&) {}, {}},
        LateCase{"SameRowAgain",
                 [](Recordset& rs) { Rename(rs, 1, "a"); },
                 [](Recordset& rs) { Rename(rs, 1, "b"); },
                 {{RowOp::kUpdate, "1:b"}}},
        LateCase{"EditPutBack",
                 [](Recordset& rs) { Rename(rs, 1, "a"); },
                 [](Recordset& rs) { rs.CancelBatch(adAffectAll); },
                 {{RowOp::kUpdate, "1:n1"}}},
        LateCase{"AddedRowEditedKeepsTheServerKey",
                 [](Recordset& rs) { AddRow(rs); },
                 [](Recordset& rs) { Rename(rs, 4, "renamed"); },
                 {{RowOp::kUpdate, "40:renamed"}}},
        LateCase{"AddedRowDropped",
                 [](Recordset& rs) { AddRow(rs); },
                 [](Recordset& rs) { rs.CancelBatch(adAffectAll); },
                 {{RowOp::kDelete, "40:new"}}},
        LateCase{"UpdatedRowDeleted",
                 [](Recordset& rs) { Rename(rs, 2, "a"); },
                 [](Recordset& rs) { DeleteAt(rs, 2); },
                 {{RowOp::kDelete, "2:a"}}},
        LateCase{"DeleteUndone",
                 [](Recordset& rs) { DeleteAt(rs, 2); },
                 [](Recordset& rs) { rs.CancelBatch(adAffectAll); },
                 {{RowOp::kInsert, "2:n2"}}},
        LateCase{"OtherRowsChangedToo",
                 [](Recordset& rs) { Rename(rs, 1, "a"); },
                 [](Recordset& rs) {
                   // Neither of these changes was in the send, so the acknowledgement of row 1
                   // must leave both pending, the new row still without its key.
                   Rename(rs, 3, "c");
                   AddRow(rs);
                 },
                 {{RowOp::kUpdate, "3:c"}, {RowOp::kInsert, ":new"}}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel
