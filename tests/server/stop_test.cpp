// ostrel-server and statements that run long: SIGTERM stops a server whose every
// worker runs an endless statement, rolling back the batch among them; a client
// that goes away takes its statement with it; and a client that reads an open
// slowly holds a SQLite file's writers back no longer than the statement limit.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvel/wire.h"
#include "ostrel/recordset.h"
#include "raw_socket.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT x FROM c)";

std::string OpenRequest(const std::string& source) {
  return RawRequest(
      "POST", "/v1/open",
      std::string("Authorization: Bearer ") + kToken + "\r\nContent-Type: application/x-ostrel\r\n",
      corvel::wire::EncodeOpenRequest({"shop", source, false}));
}

TEST_F(ServerTest, SigtermStopsEndlessStatementsAndRollsBackTheBatch) {
  Exec(std::string("CREATE TRIGGER slow AFTER UPDATE ON customers WHEN NEW.name = 'Slow' BEGIN ") +
       kEndless + "; END;");
  StartServer("[server]\nthreads = 8\nstatement_timeout_seconds = 0\n");
  const std::string before = Snapshot();
  std::vector<std::thread> clients;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      auto db = Remote();
      try {
        if (i == 0) {
          auto rs = db->OpenRecordset("SELECT id, name FROM customers ORDER BY id");
          rs->Fields()["name"].setValue(Variant("Slow"));
          rs->Update();
          db->SendBatch(rs, ostrel::adAffectAll);
        } else {
          db->OpenRecordset(kEndless);
        }
      } catch (const ostrel::Error&) {
        ++failed;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(server_.StopWithin(10)) << server_.Log();
  for (std::thread& t : clients)
    t.join();
  EXPECT_EQ(failed, 8);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ServerTest, AClientThatGoesAwayTakesItsStatementWithIt) {
  // One worker and no time limit: only the stop frees it for the next client.
  StartServer("[server]\nthreads = 1\nstatement_timeout_seconds = 0\n");
  {
    RawSocket gone(server_.Port());
    ASSERT_TRUE(gone.Send(OpenRequest(kEndless)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  auto next = std::async(std::launch::async,
                         [&] { return Remote()->OpenRecordset("customers")->RecordCount(); });
  const bool answered = next.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the endless statement went on after its client left";
  if (answered) {
    EXPECT_EQ(next.get(), 3);
  } else {
    server_.Kill();  // ends the waiting client
    next.wait();
  }
}

class SlowReaderTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

// A reader that takes its open at 512 bytes a second, on a small receive buffer,
// keeps its statement (and on a SQLite file in rollback-journal mode, its read
// lock) open; a writer meanwhile gets through once the reader's statement limit
// cuts it off, or at once under write-ahead logging.
TEST_P(SlowReaderTest, ASlowReaderDoesNotBlockAWriterPastTheLimit) {
  Exec(
      "CREATE TABLE big (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
      "INSERT INTO big SELECT i, printf('%0100d', i) FROM n;");
  StartServer(
      std::string("[server]\nstatement_timeout_seconds = 2\n[source wal]\nconnect = sqlite:") +
      db_path_ + "\ntokens = alice\njournal = " + GetParam() + "\n");
  RawSocket reader(server_.Port(), 4096);
  ASSERT_TRUE(reader.Send(OpenRequest("big")));
  std::atomic<bool> reading{true};
  std::thread slow([&] {
    while (reading) {
      reader.Read(512, 0);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the reader's rows flow
  auto db = Remote("wal");
  auto rs = db->OpenRecordset("SELECT id, name FROM customers ORDER BY id");
  rs->Fields()["name"].setValue(Variant("Ada L."));
  rs->Update();
  EXPECT_NO_THROW(db->SendBatch(rs, ostrel::adAffectAll));
  reading = false;
  slow.join();
  EXPECT_EQ(Query("SELECT name FROM customers WHERE id = 1"), "Ada L.");
}

INSTANTIATE_TEST_SUITE_P(Journals, SlowReaderTest, ::testing::Values("default", "wal"));

}  // namespace
}  // namespace ostrel::test
