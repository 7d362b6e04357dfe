// The journal across a killed process: a forked child runs the bar headless, in
// either update type, over a real SQLite file, directly or through ostrel-server, and
// makes a seeded random sequence of edits (renames, deletes, new rows, UpdateBatch),
// the host accepting each; at a seeded point it is killed with SIGKILL: before an
// action, inside the host's Before... handler (accepted, not yet made), right after
// an action, inside a send once the recordset took in the acknowledgements, or
// after a batch that the database committed before the bar heard of it (an
// UpdateBatch, or in UpdateTypeCurrent the send of the action itself): directly,
// right after SQLite's commit; through ostrel-server, with the reply cut off.
// A new bar then opens the same record source, restores what the
// journal kept and sends it: the table must equal the plain model of every accepted
// change up to the kill, each applied once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cutting_proxy.h"
#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/testing.h"
#include "ostrel/ostrel.h"
#include "server_process.h"
#include "temp_dir.h"

namespace ostrel::test {
namespace {

constexpr char kToken[] = "kill-test-token";

// --- The plan and the model: rows as the bar shows them, in recordset order.

struct Item {
  std::string name;
  std::int64_t qty;
  friend bool operator==(const Item&, const Item&) = default;
  friend auto operator<=>(const Item&, const Item&) = default;
};

struct Action {
  enum Kind { kRename, kDelete, kAdd, kSend } kind;
  std::size_t position = 0;  // kRename, kDelete: 0-based among the rows shown
  Item item;                 // kRename (name), kAdd
};

const std::vector<Item> kStart = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};

std::vector<Action> Plan(std::uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t rows = kStart.size();
  std::vector<Action> plan;
  for (int i = 0; i < steps; ++i) {
    const std::size_t roll = pick(10);
    Action a{Action::kSend, 0, {}};
    if (roll < 4 && rows > 0) {
      a = {Action::kRename, pick(rows), {"s" + std::to_string(i), 0}};
    } else if (roll < 6 && rows > 1) {
      a = {Action::kDelete, pick(rows), {}};
      --rows;
    } else if (roll < 9) {
      a = {Action::kAdd, 0, {"n" + std::to_string(i), i}};
      ++rows;
    }
    plan.push_back(a);
  }
  return plan;
}

// The table the server must end with once the first `done` actions are applied.
std::vector<Item> Model(const std::vector<Action>& plan, std::size_t done) {
  std::vector<Item> shown = kStart;
  for (std::size_t i = 0; i < done; ++i) {
    const Action& a = plan[i];
    if (a.kind == Action::kRename) shown[a.position].name = a.item.name;
    if (a.kind == Action::kDelete) shown.erase(shown.begin() + static_cast<long>(a.position));
    if (a.kind == Action::kAdd) shown.push_back(a.item);
  }
  std::sort(shown.begin(), shown.end());
  return shown;
}

std::vector<Item> ReadTable(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, qty FROM items", -1, &stmt, nullptr);
  std::vector<Item> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    sqlite3_column_int64(stmt, 1)});
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Text(const std::vector<Item>& rows) {
  std::string s;
  for (const Item& r : rows)
    s += " " + r.name + "/" + std::to_string(r.qty);
  return s;
}

// Where the child dies. kAfterCommit: once the database committed a batch of the
// action, before the bar hears of it (SQLite's write-ahead-log hook on the bar's own
// connection); kAfterAck: once the recordset took in the acknowledgements, before
// the send returned.
enum class Kill { kBefore, kInHandler, kAfter, kLostReply, kAfterCommit, kAfterAck };

// The child's side of the two kills inside a send: the table as the action found
// it, and where to report that a kill came from inside.
std::filesystem::path items_file;
std::vector<Item> items_before;
bool kill_on_commit = false;
int report_fd = -1;
constexpr std::uint32_t kKilledInside = 0xffffffff;

std::vector<Item> ReadTable(const std::filesystem::path& file);

[[noreturn]] void KillInside() {
  if (write(report_fd, &kKilledInside, sizeof kKilledInside) != sizeof kKilledInside) _exit(3);
  raise(SIGKILL);
  _exit(4);
}

int KillOnCommit(void*, sqlite3*, const char*, int) {
  if (kill_on_commit && ReadTable(items_file) != items_before) KillInside();
  return SQLITE_OK;
}

// The hook goes on at the connection's first change (the open sets a hook of its own
// after the extensions ran).
void HookCommits(void* db, int, const char*, const char*, sqlite3_int64) {
  sqlite3_wal_hook(static_cast<sqlite3*>(db), KillOnCommit, nullptr);
}

int WatchCommits(sqlite3* db, char**, const sqlite3_api_routines*) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name && *name && std::filesystem::weakly_canonical(name) == items_file)
    sqlite3_update_hook(db, HookCommits, db);
  return SQLITE_OK;
}

class KillOnAck : public RecordsetListener {
 public:
  bool armed = false;
  void PendingChanged(Recordset*) override {
    if (armed && ReadTable(items_file) != items_before) KillInside();
  }
};

// --- Where the data lives.

struct Place {
  std::string server, connect, cut_server;  // cut_server: replies cut off (remote only)
};

// One bar, as the child runs it and as the restart opens it.
class Bar {
 public:
  Bar(const Place& place, const std::string& journal, bool current) {
    bar_ = std::make_unique<Ostrel>(platform_, [] {
      auto db = std::make_shared<corvel::Database>();
      db->setToken(kToken);
      return db;
    });
    bar_->setJournalEnabled(true);
    bar_->setJournalFolder(journal);
    bar_->setServer(place.server);
    bar_->setConnect(place.connect);
    bar_->setFetchMetaData(true);
    bar_->setRecordSource("items");
    bar_->setUpdateType(current ? UpdateTypeCurrent : UpdateTypeBatch);
    for (ChangeEvent* e : {&bar_->BeforeInsert, &bar_->BeforeUpdate, &bar_->BeforeDelete})
      e->Connect([this](RecordsetPtr&, DatabasePtr, std::int32_t&) {
        if (kill_in_handler) raise(SIGKILL);
      });
    bar_->RestorableChangesFound.Connect([this] { ++found; });
    platform_.Container().Bind(&consumer_, "");
    acks_ = RS().Advise(&kill_on_ack);
  }
  ~Bar() {
    if (bar_->Recordset()) RS().Unadvise(acks_);
    platform_.Container().Unbind(&consumer_);
    bar_.reset();
  }
  Ostrel& operator*() { return *bar_; }
  Ostrel* operator->() { return bar_.get(); }
  Recordset& RS() { return *bar_->Recordset(); }
  void Click(const char* key) {
    dynamic_cast<headless::HeadlessToolbar&>(bar_->Toolbar()).Click(key);
  }
  void Do(const Action& a) {
    switch (a.kind) {
      case Action::kRename:
        RS().setAbsolutePosition(static_cast<std::int64_t>(a.position) + 1);
        RS().Fields()["name"].setValue(Variant(a.item.name));
        RS().Move(0);
        break;
      case Action::kDelete:
        RS().setAbsolutePosition(static_cast<std::int64_t>(a.position) + 1);
        Click("Delete");
        break;
      case Action::kAdd:
        Click("Add");
        RS().Fields()["name"].setValue(Variant(a.item.name));
        RS().Fields()["qty"].setValue(Variant(a.item.qty));
        Click("Save");
        break;
      case Action::kSend:
        bar_->UpdateBatch();
        break;
    }
    platform_.Loop().RunUntilIdle();
  }
  headless::HeadlessMessageBox& Box() { return platform_.MessageBox(); }

  bool kill_in_handler = false;
  KillOnAck kill_on_ack;
  int found = 0;

 private:
  Recordset::ConnectionId acks_{};
  headless::HeadlessPlatform platform_;
  headless::RecordingConsumer consumer_;
  std::unique_ptr<Ostrel> bar_;
};

// The child: runs the plan and dies at `kill_at` (never returns).
[[noreturn]] void RunChild(const Place& place, const std::string& journal, bool current,
                           const std::vector<Action>& plan, std::size_t kill_at, Kill kill,
                           int report) {
  report_fd = report;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(WatchCommits));
  Bar bar(place, journal, current);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i == kill_at && kill == Kill::kBefore) raise(SIGKILL);
    bar.kill_in_handler = i == kill_at && kill == Kill::kInHandler;
    kill_on_commit = i == kill_at && kill == Kill::kAfterCommit;
    bar.kill_on_ack.armed = i == kill_at && kill == Kill::kAfterAck;
    if (kill_on_commit || bar.kill_on_ack.armed) items_before = ReadTable(items_file);
    if (i == kill_at && kill == Kill::kLostReply) bar->setServer(place.cut_server);
    bar.Do(plan[i]);
    if (i == kill_at) raise(SIGKILL);
    const std::uint32_t done = static_cast<std::uint32_t>(i + 1);
    if (write(report, &done, sizeof done) != sizeof done) _exit(3);
  }
  _exit(0);
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Forks the child and returns how many actions it reported done; expects it killed.
// `inside`: it was killed inside a send, after the commit.
std::size_t RunKilled(const Place& place, const std::string& journal, bool current,
                      const std::vector<Action>& plan, std::size_t kill_at, Kill kill,
                      bool& inside) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  EXPECT_EQ(ThreadCount(), 1) << "a thread beside the forking one can hang the child";
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no bar outlives a test that crashed
    close(fds[0]);
    RunChild(place, journal, current, plan, kill_at, kill, fds[1]);
  }
  close(fds[1]);
  std::uint32_t done = 0, got = 0;
  inside = false;
  while (read(fds[0], &got, sizeof got) == sizeof got) {
    if (got == kKilledInside)
      inside = true;
    else
      done = got;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  return done;
}

// The cutting proxy, in a process of its own. The bars are forked from this
// process, which must then have no thread but the forking one: a fork copies only
// that thread, and a lock another thread held at that moment (the sanitizer's
// allocator's among them) stays held for ever in the child, which then hangs.
class ProxyProcess {
 public:
  explicit ProxyProcess(int target_port) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Killed with the test, also one that crashed: a proxy left behind would keep
      // the test's output open, and the test runner would wait for it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      CuttingProxy proxy(target_port);
      proxy.setCutting(true);
      const int port = proxy.Port();
      if (write(fds[1], &port, sizeof port) != sizeof port) _exit(3);
      close(fds[1]);
      for (;;)
        pause();  // until the test kills it
    }
    close(fds[1]);
    if (read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(fds[0]);
  }
  ~ProxyProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

constexpr char kTableSql[] =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER);"
    "INSERT INTO items (name, qty) VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4);";

void MakeTable(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kTableSql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  items_file = std::filesystem::weakly_canonical(file);
}

// One seed: the child killed, then restore and send, and the table checked.
int lost_replies = 0;   // runs killed after a batch whose reply was lost
int killed_inside = 0;  // runs killed inside a send after the commit

std::string OneRun(const Place& place, const std::filesystem::path& file,
                   const std::filesystem::path& journal, std::uint64_t seed, bool remote,
                   bool current) {
  constexpr int kSteps = 14;
  const std::vector<Action> plan = Plan(seed, kSteps);
  std::mt19937_64 rng(seed * 7919);
  std::size_t kill_at = static_cast<std::size_t>(rng() % kSteps);
  Kill kill = static_cast<Kill>(rng() % 3);
  // Every other seed dies in or after a send (an UpdateBatch, or in UpdateTypeCurrent
  // an action that sends): through the server after a batch whose reply was lost,
  // directly after the database's commit; and every fourth seed after the
  // acknowledgements were taken in.
  if (seed % 2 == 0 || seed % 4 == 1) {
    for (std::size_t i = 1; i < plan.size(); ++i)
      if ((plan[i].kind == Action::kSend) != current) kill_at = i;
    kill = seed % 4 == 1 ? Kill::kAfterAck : remote ? Kill::kLostReply : Kill::kAfterCommit;
  }
  if (kill == Kill::kLostReply) ++lost_replies;
  // An action without an event (a send) dies right after it instead.
  const bool handler = plan[kill_at].kind != Action::kSend;
  const bool made = kill == Kill::kAfter || kill == Kill::kLostReply ||
                    kill == Kill::kAfterCommit || kill == Kill::kAfterAck ||
                    (kill == Kill::kInHandler && !handler);
  bool inside = false;
  const std::size_t done = RunKilled(place, journal.string(), current, plan, kill_at, kill, inside);
  killed_inside += inside;
  if (done != kill_at) return "the child reported " + std::to_string(done) + " actions done";
  Bar bar(place, journal.string(), current);
  bar->RestoreChanges();
  bar->UpdateBatch();
  std::string failure;
  if (bar.Box().Count() != 0) failure += "message: " + bar.Box().LastText() + "; ";
  if (!bar->Conflicts().Empty()) failure += "conflicts after the restore; ";
  const std::vector<Item> want = Model(plan, kill_at + (made ? 1 : 0)), got = ReadTable(file);
  if (got != want) failure += "table" + Text(got) + ", the model" + Text(want);
  if (failure.empty()) return "";
  std::string steps;
  for (std::size_t i = 0; i <= kill_at; ++i)
    steps += " " + std::to_string(plan[i].kind) + "@" + std::to_string(plan[i].position);
  return failure + (current ? " (UpdateTypeCurrent" : " (UpdateTypeBatch") + ", killed at action " +
         std::to_string(kill_at) + " in phase " + std::to_string(static_cast<int>(kill)) +
         "; actions" + steps + ")";
}

TEST(JournalKill, KilledBarOverASqliteFileRestoresEveryAcceptedChangeOnce) {
  killed_inside = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    TempDir dir("ostrel-kill");
    const std::filesystem::path file = dir.Path() / "items.db";
    MakeTable(file);
    const Place place{"", "sqlite:" + file.string(), ""};
    const std::string failure =
        OneRun(place, file, dir.Path() / "state", seed, false, seed % 3 == 0);
    if (!failure.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << failure;
      return;
    }
  }
  EXPECT_GE(killed_inside, 12);
}

TEST(JournalKill, KilledBarThroughOstrelServerRestoresEveryAcceptedChangeOnce) {
  lost_replies = killed_inside = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    TempDir dir("ostrel-kill");
    const std::filesystem::path file = dir.Path() / "items.db";
    MakeTable(file);
    ostrel::test::ServerProcess server;
    const std::string config = "[server]\nport = 0\nthreads = 2\n[token tester]\nsha256 = " +
                               ostrel::test::Sha256Hex(kToken) +
                               "\n[source items]\nconnect = sqlite:" + file.string() +
                               "\ntokens = tester\n";
    ASSERT_TRUE(server.Start(dir.Path().string(), config)) << server.Error();
    ProxyProcess cutting(server.Port());
    ASSERT_NE(cutting.Port(), 0);
    const Place place{server.Url(), "items", "http://127.0.0.1:" + std::to_string(cutting.Port())};
    const std::string failure =
        OneRun(place, file, dir.Path() / "state", seed, true, seed % 4 >= 2);
    if (!failure.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << failure;
      return;
    }
  }
  EXPECT_GE(lost_replies, 8);
  EXPECT_GE(killed_inside, 4);
}

}  // namespace
}  // namespace ostrel::test
