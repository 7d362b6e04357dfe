// Opens that run off the calling thread can be cancelled on every backend: the
// open stops mid-way with kErrCancelled, the server's statement stops too, no
// thread is left behind and the same Database opens again afterwards. A server
// that cannot be reached, or falls silent, fails within its timeout with a clear
// message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "suite.h"

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs each call on a thread of its own and cancels it once `cancel_after` rows
// have come (never when negative).
class CancellingRunner : public corvel::CallRunner {
 public:
  void Run(corvel::ServerCall& call, const std::function<void()>& work) override {
    corvel::CallThread thread(call, work);
    while (!thread.WaitFor(2)) {
      if (cancel_after >= 0 && call.RowsLoaded() >= cancel_after && !call.Cancelled()) {
        rows_at_cancel = call.RowsLoaded();
        call.Cancel();
      }
    }
    thread.Finish();
  }
  std::int64_t cancel_after = -1;
  std::int64_t rows_at_cancel = -1;
};

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Polls `done` for up to ten seconds.
bool Eventually(const std::function<bool()>& done) {
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class CancelTest : public DatabaseSuite {
 protected:
  bool OnPostgres() const { return GetParam().name.find("postgres") != std::string::npos; }
  // A record source with far more rows than the test waits for; `tag` tells the
  // statements of tests that run at the same time apart.
  std::string Endless(int tag) const {
    return OnPostgres() ? "SELECT generate_series(1, 2000000000) + " + std::to_string(tag) + " AS x"
                        : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                          "SELECT x FROM c";
  }
  std::string RunningEndless(int tag) {
    return backend().Query(
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
        "'%generate_series(1, 2000000000) + " +
        std::to_string(tag) + " %' AND pid <> pg_backend_pid()");
  }
};

TEST_P(CancelTest, AnOpenStopsMidWayWithTheServerStatement) {
  auto db = NewDatabase(false);
  CancellingRunner runner;
  db->setCallRunner(&runner);
  ASSERT_EQ(db->OpenRecordset("SELECT 1 AS x")->RecordCount(), 1);  // connected
  const int threads = Threads();
  runner.cancel_after = 5000;
  try {
    db->OpenRecordset(Endless(1));
    FAIL() << "an endless open finished";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrCancelled) << e.Description();
    EXPECT_NE(e.Description().find("cancelled"), std::string::npos) << e.Description();
  }
  EXPECT_GE(runner.rows_at_cancel, 5000);
  EXPECT_TRUE(Eventually([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
  if (OnPostgres()) {
    EXPECT_TRUE(Eventually([&] { return RunningEndless(1) == "0"; }))
        << "the server still runs the statement";
  }
  runner.cancel_after = -1;
  EXPECT_EQ(db->OpenRecordset("SELECT 2 AS x")->RecordCount(), 1);
}

TEST_P(CancelTest, ACancelBeforeTheOpenStartsStopsItAtOnce) {
  auto db = NewDatabase(false);
  CancellingRunner runner;
  runner.cancel_after = 0;
  db->setCallRunner(&runner);
  EXPECT_THROW(db->OpenRecordset(Endless(2)), ostrel::Error);
  if (OnPostgres()) {
    EXPECT_TRUE(Eventually([&] { return RunningEndless(2) == "0"; }));
  }
  runner.cancel_after = -1;
  EXPECT_EQ(db->OpenRecordset("SELECT 3 AS x")->RecordCount(), 1);
}

OSTREL_DATABASE_SUITE(CancelTest);

// A loopback port whose connections are never accepted. The first `backlog` + 1
// complete the handshake and then hear nothing; once that queue is full, a connect
// gets no answer at all.
class DeadPort {
 public:
  explicit DeadPort(int backlog) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, backlog);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~DeadPort() {
    for (int fd : fillers_)
      close(fd);
    close(listener_);
  }
  int port() const { return port_; }
  // Fills the accept queue until a connect no longer completes.
  void FillQueue() {
    for (int i = 0; i < 16; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(port_));
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 300) == 0) return;  // this one hangs: the queue is full
    }
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// The error an open of `db` fails with (none, and a test failure, if it opens).
ostrel::Error OpenFailure(corvel::Database& db) {
  try {
    db.OpenRecordset("items");
  } catch (const ostrel::Error& e) {
    return e;
  }
  ADD_FAILURE() << "opened";
  return ostrel::Error(0, "");
}

struct Unreachable {
  std::string name, server, connect, says;
};

TEST(TimeoutTest, AnUnreachableServerFailsWithinTheConnectTimeout) {
  DeadPort port(0);
  port.FillQueue();
  const std::string p = std::to_string(port.port());
  const Unreachable cases[] = {
      {"remote", "http://127.0.0.1:" + p, "sales", "did not answer within 2 s"},
      {"postgres", "", "host=127.0.0.1 port=" + p + " dbname=x", "did not answer within 2 s"},
  };
  for (const Unreachable& c : cases) {
    SCOPED_TRACE(c.name);
    corvel::Database db;
    db.setServer(c.server);
    db.setConnect(c.connect);
    db.setToken("t");
    db.setTimeouts({2, 60, 5});
    const auto start = Clock::now();
    const ostrel::Error e = OpenFailure(db);
    EXPECT_EQ(e.Number(), ostrel::kErrConnection);
    EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
    // Without the limit the system's own waits take minutes.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
  }
}

// libpq's own connect cannot be stopped: without our wait, a cancelled open would
// hang on until the connect timeout.
TEST(TimeoutTest, ACancelledOpenStopsAPostgresConnectTheServerNeverAnswers) {
  DeadPort port(8);  // completes the handshakes, never answers
  corvel::Database db;
  db.setConnect("host=127.0.0.1 port=" + std::to_string(port.port()) + " dbname=x");
  db.setTimeouts({60, 60, 5});
  CancellingRunner runner;
  runner.cancel_after = 0;
  db.setCallRunner(&runner);
  const auto start = Clock::now();
  const ostrel::Error e = OpenFailure(db);
  EXPECT_EQ(e.Number(), ostrel::kErrCancelled) << e.Description();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(TimeoutTest, ADataServiceThatFallsSilentFailsAfterTheSilenceTimeout) {
  DeadPort port(8);  // completes the handshakes, never answers
  corvel::Database db;
  db.setServer("http://127.0.0.1:" + std::to_string(port.port()));
  db.setConnect("sales");
  db.setToken("t");
  db.setTimeouts({2, 1, 5});
  const auto start = Clock::now();
  const ostrel::Error e = OpenFailure(db);
  EXPECT_EQ(e.Number(), ostrel::kErrConnection);
  EXPECT_NE(e.Description().find("no data for 1 s"), std::string::npos) << e.Description();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
}

TEST(TimeoutTest, NegativeTimeoutsAreRefused) {
  corvel::Database db;
  EXPECT_THROW(db.setTimeouts({-1, 60, 5}), ostrel::Error);
  EXPECT_EQ(db.Timeouts().connect_seconds, 10);
}

}  // namespace
}  // namespace ostrel::test
