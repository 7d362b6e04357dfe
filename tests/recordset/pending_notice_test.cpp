// PendingChanged: sent once an operation has made rows start or stop being pending,
// including the cases no other notification names (a send the server acknowledged
// for rows other than the current one), and never for one that changed nothing.
#include <functional>

#include <gtest/gtest.h>

#include "ostrel/recordset_internal.h"
#include "recordset_fixture.h"

namespace ostrel {
namespace {

struct Notices : RecordsetListener {
  int pending = 0;
  std::size_t count_heard = 0;
  void PendingChanged(Recordset* rs) override {
    ++pending;
    count_heard = rs->PendingCount();  // the operation is complete when it is heard
  }
};

void AckAll(Recordset& rs) {
  std::vector<RowAck> acks;
  for (const PendingRow& p : ostrel::RecordsetInternal::PendingRows(rs, adAffectAllChapters))
    if (p.op != RowOp::kUnchanged) acks.push_back(RowAck{p.row_id, {}});
  ostrel::RecordsetInternal::Acknowledge(rs, acks);
}

struct NoticeCase {
  const char* name;
  std::function<void(Recordset&)> setup;
  std::function<void(Recordset&)> action;
  int notices;
  std::size_t pending_after;
};

void Nothing(Recordset&) {}
void Edit(Recordset& rs) {
  rs.setValue(1, Variant("changed"));
}
void EditAndLeave(Recordset& rs) {
  Edit(rs);
  rs.MoveNext();
}

const NoticeCase kCases[] = {
    {"first_write", Nothing, Edit, 1, 1},
    {"second_write", Edit, [](Recordset& rs) { rs.setValue(2, 9.0); }, 0, 1},
    {"move_without_change", Nothing, [](Recordset& rs) { rs.MoveNext(); }, 0, 0},
    {"complete_edit", Edit, [](Recordset& rs) { rs.Update(); }, 1, 1},
    {"cancel_edit", Edit, [](Recordset& rs) { rs.CancelUpdate(); }, 1, 0},
    {"add_new", Nothing, [](Recordset& rs) { rs.AddNew(); }, 0, 0},  // held back until completed
    {"complete_add", [](Recordset& rs) { rs.AddNew(); }, [](Recordset& rs) { rs.Update(); }, 1, 1},
    {"delete", Nothing, [](Recordset& rs) { rs.Delete(adAffectCurrent); }, 1, 1},
    {"ack_of_another_row", EditAndLeave, AckAll, 1, 0},
    {"ack_of_nothing", Nothing, AckAll, 0, 0},
    {"cancel_batch", EditAndLeave, [](Recordset& rs) { rs.CancelBatch(); }, 1, 0},
};

class PendingNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(PendingNotices, AreSentExactlyWhenRowsStartOrStopBeingPending) {
  const NoticeCase& c = GetParam();
  RecordsetPtr rs = test::MakePeople(3);
  c.setup(*rs);
  Notices notices;
  rs->Advise(&notices);
  c.action(*rs);
  EXPECT_EQ(notices.pending, c.notices);
  EXPECT_EQ(rs->PendingCount(), c.pending_after);
  if (c.notices > 0) {
    EXPECT_EQ(notices.count_heard, c.pending_after);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordset, PendingNotices, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ostrel
