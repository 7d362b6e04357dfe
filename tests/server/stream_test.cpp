// Long opens through ostrel-server: the rows stream from the database cursor to
// the client, the row limit stops a load partway with a clear error and leaves
// the client nothing half-loaded, a statement past the time limit stops and
// applies nothing, the connection serves the next request, and connections
// beyond the server's queue are told it is busy.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "ostrel/recordset.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class StreamTest : public ServerTest {
 protected:
  // Rows of about 100 bytes, so that a load spans several frames of rows.
  void FillBig(int rows) {
    Exec(
        "CREATE TABLE big (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") INSERT INTO big SELECT i, printf('%0100d', i) FROM n;");
  }
};

TEST_F(StreamTest, RowLimitStopsAStreamedLoadWithAClearError) {
  FillBig(3000);
  StartServer("[server]\nmax_rows = 2000\n");
  auto db = Remote();
  ostrel::RecordsetPtr rs;
  try {
    rs = db->OpenRecordset("big");
    FAIL() << "3000 rows passed a limit of 2000";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument);
    EXPECT_NE(e.Description().find("more than 2000 rows"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("WHERE"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(rs, nullptr);
  // Exactly the limit passes, on the same Database and the server's same connection.
  rs = db->OpenRecordset("SELECT * FROM big WHERE id <= 2000");
  ASSERT_EQ(rs->RecordCount(), 2000);
  rs->MoveLast();
  EXPECT_EQ(rs->Fields()["payload"].Value(), Variant(std::string(96, '0') + "2000"));
  // A change still goes through after the cut load.
  auto customers = db->OpenRecordset("customers");
  customers->Fields()["name"].setValue(Variant("Ada L."));
  customers->Update();
  db->SendBatch(customers, ostrel::adAffectAll);
  EXPECT_EQ(Query("SELECT name FROM customers WHERE id = 1"), "Ada L.");
}

// A statement that never ends on its own.
constexpr const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT x FROM c)";

void ExpectTimeLimit(const std::function<void()>& run) {
  try {
    run();
    ADD_FAILURE() << "an endless statement finished";
  } catch (const ostrel::Error& e) {
    EXPECT_NE(e.Description().find("took longer than 1 s"), std::string::npos) << e.Description();
  }
}

TEST_F(StreamTest, StatementsPastTheTimeLimitStopAndApplyNothing) {
  Exec(std::string("CREATE TRIGGER slow AFTER UPDATE ON customers WHEN NEW.name = 'Slow' BEGIN ") +
       kEndless + "; END;");
  StartServer("[server]\nstatement_timeout_seconds = 1\n");
  auto db = Remote();
  ExpectTimeLimit([&] { db->OpenRecordset(kEndless); });
  // A batch whose statement runs past the limit: nothing applied, the change kept.
  const std::string before = Snapshot();
  auto rs = db->OpenRecordset("SELECT id, name FROM customers ORDER BY id");
  rs->MoveNext();
  rs->Fields()["name"].setValue(Variant("Brian B."));
  rs->Update();
  rs->MoveNext();
  rs->Fields()["name"].setValue(Variant("Slow"));
  rs->Update();
  ExpectTimeLimit([&] { db->SendBatch(rs, ostrel::adAffectAll); });
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(rs->PendingCount(), 2u);
  // The connection serves the next statement within the limit.
  EXPECT_EQ(db->OpenRecordset("customers")->RecordCount(), 3);
}

TEST_F(StreamTest, ConnectionsBeyondTheQueueAreToldTheServiceIsBusy) {
  StartServer("[server]\nthreads = 1\nmax_queued = 1\nstatement_timeout_seconds = 1\n");
  // One request runs, one waits; the others find the queue full.
  std::vector<std::string> errors(6);
  std::vector<std::thread> clients;
  for (std::string& error : errors) {
    clients.emplace_back([&] {
      try {
        Remote()->OpenRecordset(kEndless);
      } catch (const ostrel::Error& e) {
        error = e.Description();
      }
    });
  }
  for (std::thread& t : clients)
    t.join();
  int busy = 0, timed_out = 0;
  for (const std::string& e : errors) {
    busy += e.find("The data service is busy") != std::string::npos;
    timed_out += e.find("took longer than 1 s") != std::string::npos;
  }
  EXPECT_GE(busy, 1);
  EXPECT_GE(timed_out, 1);
  EXPECT_EQ(busy + timed_out, 6);
  EXPECT_EQ(Remote()->OpenRecordset("customers")->RecordCount(), 3);  // served again
}

}  // namespace
}  // namespace ostrel::test
