// The component's server calls off the user-interface thread, through the headless
// platform's runner: while a call runs the runner's hook stands in for the event loop
// that keeps turning, the bar refuses what would re-enter it, a long open shows its
// progress and can be cancelled leaving the previous recordset, and a send cannot be
// cancelled half-way.
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "fixture.h"

namespace ostrel::test {
namespace {

class ServerCallsTest : public ControlTest {
 protected:
  headless::HeadlessServerCalls& Calls() { return platform_.ServerCalls(); }

  // Table big: `rows` rows of (id, name).
  void MakeBig(int rows) {
    file_.Exec(
        "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(rows) + ") INSERT INTO big SELECT x, 'name ' || x FROM c");
  }

  // A connection of the test's own that holds the file's exclusive lock.
  struct Lock {
    explicit Lock(const std::string& connect) {
      sqlite3_open(connect.substr(7).c_str(), &db);
      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    ~Lock() { sqlite3_close(db); }
    void Release() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    sqlite3* db = nullptr;
  };

  static int Threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  }

  // Opens `source` again through RefreshData, as a user's reload does.
  void Reopen(const std::string& source) {
    Bar().setRecordSource(source);
    Bar().RefreshData();
  }
};

TEST_F(ServerCallsTest, WhileAnOpenRunsClicksChangesAndNestedCallsAreRefused) {
  Open();
  MakeBig(300000);
  RecordsetPtr before = Bar().Recordset();
  int turns = 0;
  bool change_refused = false;
  Calls().setWhileBusy([&](corvel::ServerCall&) {
    if (turns++ > 0) return;
    Click("Next");
    Click("Delete");
    try {
      before->Fields()["name"].setValue(Variant("Zed"));
    } catch (const Error&) {
      change_refused = true;
    }
    Bar().UpdateBatch();  // from a host's timer, say
  });
  Reopen("big");
  ASSERT_GT(turns, 0) << "the open finished before the loop turned";
  EXPECT_TRUE(change_refused);
  EXPECT_TRUE(events_.empty()) << "no Before... event while busy";
  EXPECT_EQ(before->Fields()["name"].Value().ToText(), "Ann") << "the bar did not move or delete";
  EXPECT_EQ(before->RecordCount(), 3);
  ASSERT_EQ(Box().Count(), 1);
  EXPECT_NE(Box().LastText().find("still waiting for the server"), std::string::npos);
  EXPECT_EQ(Bar().Recordset()->RecordCount(), 300000);
  EXPECT_EQ(consumer_.Last(), Bar().Recordset());
  EXPECT_EQ(Calls().CallsRun(), 2) << "the two opens, and no send";
}

TEST_F(ServerCallsTest, ACancelledOpenKeepsThePreviousRecordsetAndLeavesNoThread) {
  Open();
  MakeBig(400000);
  RecordsetPtr before = Bar().Recordset();
  const Bookmark first = Peer().FirstBookmark();
  const Bookmark last = Peer().LastBookmark();
  const int threads = Threads();
  std::int64_t rows_at_cancel = 0;
  Calls().setWhileBusy([&](corvel::ServerCall& call) {
    if (call.RowsLoaded() == 0 || call.Cancelled()) return;
    rows_at_cancel = call.RowsLoaded();
    EXPECT_TRUE(call.Cancel());
  });
  Reopen("big");
  EXPECT_GT(rows_at_cancel, 0);
  EXPECT_LT(rows_at_cancel, 400000) << "cancelled mid-way";
  EXPECT_EQ(Bar().Recordset(), before);
  EXPECT_EQ(consumer_.Last(), before);
  EXPECT_TRUE(Peer().FirstBookmark() == first);
  EXPECT_TRUE(Peer().LastBookmark() == last);
  EXPECT_EQ(Box().Count(), 0) << "the user's own cancel shows no message: " << Box().LastText();
  EXPECT_EQ(Threads(), threads);

  Calls().setWhileBusy(nullptr);
  Bar().RefreshData();
  EXPECT_EQ(Bar().Recordset()->RecordCount(), 400000);
}

TEST_F(ServerCallsTest, ProgressShowsRowsOnlyOnceACallHasTakenLong) {
  Open();
  EXPECT_TRUE(Calls().ProgressShown().empty()) << "a quick open shows nothing";
  MakeBig(300000);
  Calls().setProgressDelay(0);
  Reopen("big");
  const std::regex rows("Opening big: [0-9][0-9,]* rows\u2026");
  ASSERT_FALSE(Calls().ProgressShown().empty());
  bool counted = false;
  for (const std::string& text : Calls().ProgressShown())
    counted |= std::regex_match(text, rows) && text != "Opening big: 0 rows\u2026";
  EXPECT_TRUE(counted) << Calls().ProgressShown().back();
}

TEST(ProgressText, RowCountsAreGroupedInThousands) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0"},
                                                        {999, "999"},
                                                        {1000, "1,000"},
                                                        {123456, "123,456"},
                                                        {1234567, "1,234,567"},
                                                        {-123456, "-123,456"}};
  for (const auto& [rows, shown] : cases) {
    corvel::ServerCall call(corvel::CallKind::kOpen, "big");
    call.SetRows(rows, 2000000);
    EXPECT_EQ(corvel::ProgressText(call),
              std::string("Opening big: ") + shown + " of about 2,000,000 rows\u2026");
  }
}

TEST_F(ServerCallsTest, AnOpenWaitingForALockSaysSoAndCanBeCancelled) {
  Open();
  RecordsetPtr before = Bar().Recordset();
  Lock lock(file_.Connect());
  bool cancelled = false;
  Calls().setWhileBusy([&](corvel::ServerCall& call) {
    if (call.WaitingForLock() && !Calls().ProgressShown().empty()) cancelled = call.Cancel();
  });
  Bar().RefreshData();
  EXPECT_TRUE(cancelled);
  ASSERT_FALSE(Calls().ProgressShown().empty());
  EXPECT_EQ(Calls().ProgressShown().back(), "Opening people: waiting for a lock\u2026");
  EXPECT_EQ(Bar().Recordset(), before);
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();
}

TEST_F(ServerCallsTest, ALockHeldPastTheLimitFailsWithAClearMessage) {
  Open();
  Bar().Database()->setTimeouts({10, 60, 1});
  Lock lock(file_.Connect());
  Bar().RefreshData();
  ASSERT_EQ(Box().Count(), 1);
  EXPECT_NE(Box().LastText().find("locked"), std::string::npos) << Box().LastText();
  EXPECT_EQ(Bar().Recordset()->RecordCount(), 3);
}

// Records the threads on which a recordset tells that rows stopped being pending.
struct PendingThreads : RecordsetListener {
  void PendingChanged(Recordset*) override { threads.push_back(std::this_thread::get_id()); }
  std::vector<std::thread::id> threads;
};

// The send runs on the runner's worker; its acknowledgement, and what the
// recordset tells its listeners then, comes on the thread that waits.
TEST_F(ServerCallsTest, ASendCannotBeCancelledAndCompletesWhole) {
  Open(UpdateTypeBatch);
  for (const char* name : {"Ann2", "Bob2", "Cid2"}) {
    RS().Fields()["name"].setValue(Variant(name));
    RS().MoveNext();
  }
  PendingThreads told;
  const Recordset::ConnectionId watch = RS().Advise(&told);
  Lock lock(file_.Connect());  // holds the send back, so that the loop turns meanwhile
  int turns = 0;
  bool any_cancel_taken = false;
  Calls().setWhileBusy([&](corvel::ServerCall& call) {
    EXPECT_EQ(call.Kind(), corvel::CallKind::kSend);
    EXPECT_FALSE(call.Cancellable());
    any_cancel_taken |= call.Cancel();
    if (++turns == 5) lock.Release();
  });
  Bar().UpdateBatch();
  RS().Unadvise(watch);
  EXPECT_GE(turns, 5);
  EXPECT_FALSE(any_cancel_taken);
  EXPECT_EQ(Box().Count(), 0) << Box().LastText();
  EXPECT_EQ(file_.Rows("SELECT name FROM people ORDER BY id"),
            (std::vector<std::string>{"Ann2", "Bob2", "Cid2"}));
  EXPECT_EQ(RS().PendingCount(), 0u);
  ASSERT_FALSE(told.threads.empty()) << "the acknowledgement told no listener";
  for (std::thread::id id : told.threads)
    EXPECT_EQ(id, std::this_thread::get_id()) << "told on the worker";
}

TEST_F(ServerCallsTest, ACommitTimerThatFallsDueWhileBusyRunsAfterTheCall) {
  Open(UpdateTypeCurrent);
  MakeBig(200000);
  bool fired_while_busy = false;
  Calls().setWhileBusy([&](corvel::ServerCall& call) {
    if (call.Kind() != corvel::CallKind::kOpen || fired_while_busy) return;
    fired_while_busy = true;
    platform_.Loop().RunFor(5);  // the loop turns: the armed commit timer falls due
  });
  RS().Fields()["name"].setValue(Variant("Ann2"));  // arms tmrUpdate
  Reopen("big");  // the open runs before the loop has run the commit
  EXPECT_TRUE(fired_while_busy);
  EXPECT_EQ(NameOnDisk(1), "Ann") << "no send interleaved with the open";
  EXPECT_TRUE(Peer().UpdateTimerArmed());
}

}  // namespace
}  // namespace ostrel::test
