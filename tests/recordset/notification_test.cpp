// The notifications each edit path sends, in order, and what a refusal leaves.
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
using test::Recorder;
using Log = std::vector<std::string>;

// One edit path: setup brings the recordset to a starting state, action is the call under test,
// and expected is the whole log it must produce. Entries read kind:number, so will:3 asks about
// reason 3 (adRsnUpdate), while a field entry gives the column written. A trailing ! marks a
// completion that reports failure.
struct PathCase {
  const char* name;
  std::function<void(Recordset&)> setup;   // runs before the recorder listens
  std::function<void(Recordset&)> action;  // runs with the recorder listening
  std::int32_t refuse;                     // reason the listener refuses, or 0
  Log expected;
  std::int32_t error;  // error number the action throws, or 0
};

void Nothing(Recordset&) {}
// Writes without calling Update, so as a setup it leaves an edit in progress on the first row, and
// as an action it is the write itself being watched.
void EditName(Recordset& rs) {
  rs.setValue(1, Variant("x"));
}

class EditPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(EditPaths, SendExactlyTheseNotifications) {
  const PathCase& c = GetParam();
  RecordsetPtr rs = MakePeople(3);
  c.setup(*rs);
  // The recorder attaches only after setup, so a first write made by EditName there (will:11,
  // field:1) stays out of the log. The refusal is set later still, so setup cannot be refused.
  Recorder rec(*rs);
  rec.refuse = c.refuse;
  std::int32_t error = 0;
  try {
    c.action(*rs);
  } catch (const Error& e) {
    error = e.Number();
  }
  EXPECT_EQ(rec.Take(), c.expected);
  EXPECT_EQ(error, c.error);
}

const PathCase kPaths[] = {
    {"first_write",
     Nothing,
     [](Recordset& rs) {
       // Two writes but one will:11: only the write that opens the edit asks permission, the
       // second just reports its field.
       EditName(rs);
       rs.setValue(2, 9.0);
     },
     0,
     {"will:11", "field:1", "field:2"},
     0},
    {"update", EditName, [](Recordset& rs) { rs.Update(); }, 0, {"will:3", "record:3"}, 0},
    {"update_without_edit", Nothing, [](Recordset& rs) { rs.Update(); }, 0, {}, 0},
    {"move_off_edit",
     EditName,
     [](Recordset& rs) { rs.MoveNext(); },
     0,
     {"will:3", "record:3", "move:13"},
     0},
    {"move_zero_edit",
     EditName,
     [](Recordset& rs) { rs.Move(0); },
     0,
     {"will:3", "record:3", "move:10"},
     0},
    {"move_zero", Nothing, [](Recordset& rs) { rs.Move(0); }, 0, {"move:10"}, 0},
    {"local_update_batch",
     EditName,
     [](Recordset& rs) { rs.UpdateBatch(adAffectAllChapters); },
     0,
     {"will:3", "record:3"},
     0},
    {"add_new", Nothing, [](Recordset& rs) { rs.AddNew(); }, 0, {"will:1", "move:10"}, 0},
    {"add_new_completes_edit",
     EditName,
     [](Recordset& rs) { rs.AddNew(); },
     0,
     {"will:3", "record:3", "will:1", "move:10"},
     0},
    {"write_on_added_row", [](Recordset& rs) { rs.AddNew(); }, EditName, 0, {"field:1"}, 0},
    {"update_added_row",
     [](Recordset& rs) { rs.AddNew(); },
     [](Recordset& rs) { rs.Update(); },
     0,
     {"will:3", "record:3"},
     0},
    {"cancel_edit",
     EditName,
     [](Recordset& rs) { rs.CancelUpdate(); },
     0,
     {"will:4", "record:4"},
     0},
    {"cancel_add",
     [](Recordset& rs) { rs.AddNew(); },
     [](Recordset& rs) { rs.CancelUpdate(); },
     0,
     {"will:5", "record:5", "move:10"},
     0},
    {"delete",
     Nothing,
     [](Recordset& rs) { rs.Delete(adAffectCurrent); },
     0,
     {"will:2", "record:2", "move:10"},
     0},
    {"delete_added_row",
     [](Recordset& rs) { rs.AddNew(); },
     [](Recordset& rs) { rs.Delete(adAffectCurrent); },
     0,
     {"will:2", "record:2", "move:10"},
     0},
    {"cancel_batch",
     [](Recordset& rs) {
       EditName(rs);
       rs.Update();
     },
     [](Recordset& rs) { rs.CancelBatch(); },
     0,
     {"will:4", "record:4"},
     0},
    {"cancel_batch_drops_current_new_row",
     [](Recordset& rs) {
       // The new row is both pending and current. Dropping it takes the row away from under the
       // position, hence the extra move:10 that the case above does not have.
       rs.AddNew();
       rs.Update();
     },
     [](Recordset& rs) { rs.CancelBatch(); },
     0,
     {"will:4", "record:4", "move:10"},
     0},
    {"failed_move",
     [](Recordset& rs) {
       rs.MoveLast();
       rs.MoveNext();
     },
     [](Recordset& rs) { rs.MoveNext(); },
     0,
     {"move:13!"},
     kErrNoCurrentRecord},
    {"ack_with_server_values",
     [](Recordset& rs) { rs.AddNew(); },
     [](Recordset& rs) {
       // The server value 77 goes into column 0 of the current row, and that change of a value is
       // what record:8 reports; the next case acknowledges with no values and sends nothing.
       ostrel::RecordsetInternal::Acknowledge(rs, {{rs.Bookmark().Id(), {{0, Variant(77)}}}});
     },
     0,
     {"record:8"},
     0},
    {"ack_without_server_values",
     EditName,
     [](Recordset& rs) {
       ostrel::RecordsetInternal::Acknowledge(rs, {{rs.Bookmark().Id(), {}}});
     },
     0,
     {},
     0},
    // Refusals: the operation fails as cancelled and nothing after the refusal is sent.
    {"refused_first_write",
     Nothing,
     EditName,
     adRsnFirstChange,
     {"will:11"},
     kErrOperationCancelled},
    {"refused_update",
     EditName,
     [](Recordset& rs) { rs.Update(); },
     adRsnUpdate,
     {"will:3"},
     kErrOperationCancelled},
    {"refused_move_off_edit",
     EditName,
     [](Recordset& rs) { rs.MoveNext(); },
     adRsnUpdate,
     {"will:3", "move:13!"},
     kErrOperationCancelled},
    {"refused_add_new",
     Nothing,
     [](Recordset& rs) { rs.AddNew(); },
     adRsnAddNew,
     {"will:1", "move:10!"},
     kErrOperationCancelled},
    {"refused_delete",
     Nothing,
     [](Recordset& rs) { rs.Delete(adAffectCurrent); },
     adRsnDelete,
     {"will:2"},
     kErrOperationCancelled},
    {"refused_cancel_edit",
     EditName,
     [](Recordset& rs) { rs.CancelUpdate(); },
     adRsnUndoUpdate,
     {"will:4"},
     kErrOperationCancelled},
    {"refused_cancel_add",
     [](Recordset& rs) { rs.AddNew(); },
     [](Recordset& rs) { rs.CancelUpdate(); },
     adRsnUndoAddNew,
     {"will:5"},
     kErrOperationCancelled},
    {"refused_local_update_batch",
     EditName,
     [](Recordset& rs) { rs.UpdateBatch(); },
     adRsnUpdate,
     {"will:3"},
     kErrOperationCancelled},
};

INSTANTIATE_TEST_SUITE_P(All, EditPaths, ::testing::ValuesIn(kPaths),
                         [](const auto& test) { return std::string(test.param.name); });

// What each refusal leaves: the state from before the refused call.
TEST(Refusals, ChangeNothing) {
  RecordsetPtr rs = MakePeople(3);
  Recorder rec(*rs);
  rec.refuse = adRsnFirstChange;
  EXPECT_THROW(rs->setValue(1, Variant("x")), Error);
  EXPECT_EQ(rs->EditMode(), adEditNone);
  EXPECT_EQ(rs->Value(1), Variant("n1"));

  // Refusing only adRsnUpdate lets the next write open an edit. MoveNext must complete that edit
  // before it leaves the row, so the refusal keeps the position on row 1 with the edit and its x
  // intact.
  rec.refuse = adRsnUpdate;
  rs->setValue(1, Variant("x"));
  EXPECT_THROW(rs->MoveNext(), Error);
  EXPECT_EQ(rs->Bookmark(), Bookmark(1));
  EXPECT_EQ(rs->EditMode(), adEditInProgress);
  EXPECT_EQ(rs->Value(1), Variant("x"));
  // AddNew also completes the open edit first, so it is refused before a row is added and the
  // count stays 3.
  EXPECT_THROW(rs->AddNew(), Error);
  EXPECT_EQ(rs->RecordCount(), 3);

  rec.refuse = adRsnDelete;
  // Closes the edit left open above; otherwise its change would still be pending and the final
  // PendingCount of 0 could not show that the refused delete left nothing.
  rs->CancelUpdate();
  EXPECT_THROW(rs->Delete(adAffectCurrent), Error);
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Bookmark(), Bookmark(1));
  EXPECT_EQ(rs->PendingCount(), 0u);
}

TEST(Refusals, AListenerSeesTheRowBeingDeleted) {
  RecordsetPtr rs = MakePeople(3);
  rs->MoveLast();
  struct Reader : RecordsetListener {
    Bookmark seen;
    void WillChangeRecord(EventReasonEnum, std::int32_t, std::int32_t&, Recordset* r) override {
      seen = r->Bookmark();
    }
  } reader;
  const auto id = rs->Advise(&reader);
  rs->Delete(adAffectCurrent);
  rs->Unadvise(id);
  EXPECT_EQ(reader.seen, Bookmark(3));
  EXPECT_EQ(rs->Bookmark(), Bookmark(2));  // no next row: the previous one
}

TEST(Multicast, EveryListenerHearsAndOneDetachedInACallbackIsSkipped) {
  RecordsetPtr rs = MakePeople(2);
  Recorder a(*rs);
  struct Detacher : RecordsetListener {
    Recordset* rs = nullptr;
    Recordset::ConnectionId victim = 0;
    // Calls Unadvise on each move it hears, so the second move passes an id that is already
    // detached; the test needs that repeat to do nothing.
    void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override {
      rs->Unadvise(victim);
    }
  } detacher;
  detacher.rs = rs.get();
  rs->Advise(&detacher);
  std::vector<std::string> c_log;
  struct Tail : RecordsetListener {
    std::vector<std::string>* log;
    void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override {
      log->push_back("move");
    }
  } tail;
  tail.log = &c_log;
  // The id exists only once tail is attached. Attaching it last puts it after detacher in the
  // order, so its removal happens before its turn in the same notification.
  detacher.victim = rs->Advise(&tail);
  rs->MoveNext();
  EXPECT_EQ(a.Take(), Log{"move:13"});
  EXPECT_TRUE(c_log.empty());  // detached by the listener before it
  rs->MovePrevious();
  EXPECT_EQ(a.Take(), Log{"move:14"});
  EXPECT_TRUE(c_log.empty());
}

TEST(Multicast, TheFirstRefusalDecides) {
  RecordsetPtr rs = MakePeople(2);
  // Attached in declaration order, so first is asked before second; its refusal ends the asking
  // and second's log stays empty.
  Recorder first(*rs), second(*rs);
  first.refuse = adRsnFirstChange;
  EXPECT_THROW(rs->setValue(1, Variant("x")), Error);
  EXPECT_EQ(first.Take(), Log{"will:11"});
  EXPECT_TRUE(second.Take().empty());
}

// A listener that detaches one listener (itself or another) the first time it
// hears of a move.
class Detacher : public RecordsetListener {
 public:
  void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset* rs) override {
    ++heard;
    // exchange clears detach before Unadvise runs, so the id is used once and later moves detach
    // nothing; 0 means there is nothing to detach.
    if (detach) rs->Unadvise(std::exchange(detach, 0));
  }
  int heard = 0;
  Recordset::ConnectionId detach = 0;
};

// Listeners a, b, c attached in this order; while the first of two moves is told, b
// detaches itself, or a: c hears both moves, the detached one no move after that.
TEST(Multicast, ADetachDuringANotificationLeavesTheLaterListenersHearingIt) {
  // Either removal takes out an entry at or before the one being told. If that shifted the later
  // entries under the running loop, c would be passed over and hear one move instead of two.
  for (bool itself : {true, false}) {
    SCOPED_TRACE(itself ? "b detaches itself" : "b detaches a");
    RecordsetPtr rs = MakePeople(3);
    Detacher a, b, c;
    const Recordset::ConnectionId id_a = rs->Advise(&a);
    const Recordset::ConnectionId id_b = rs->Advise(&b);
    rs->Advise(&c);
    b.detach = itself ? id_b : id_a;
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_EQ(c.heard, 2);
    // a is told before b acts: when b detaches a, a has already heard the first move, so it ends
    // at 1 and b at 2; when b detaches itself the numbers swap.
    EXPECT_EQ(a.heard, itself ? 2 : 1);
    EXPECT_EQ(b.heard, itself ? 1 : 2);
  }
}

}  // namespace
}  // namespace ostrel
