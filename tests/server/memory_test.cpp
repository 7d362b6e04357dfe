// ostrel-server's memory during a long open: the rows stream from the SQLite
// cursor to the client one frame at a time, so the server's peak resident size
// (VmHWM) grows far less than the recordset it sends, while the client gets
// every row. Not run under the sanitizers, whose allocator keeps freed memory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ostrel/recordset.h"
#include "server_fixture.h"

namespace ostrel_test {
namespace {

// The peak resident size of process `pid` in bytes, from /proc.
std::int64_t PeakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM for process " << pid;
  return 0;
}

TEST_F(ServerTest, LongOpenStreamsInBoundedServerMemory) {
  constexpr int kRows = 500000;
  constexpr int kPayload = 100;
  Exec(
      "CREATE TABLE big (id INTEGER PRIMARY KEY, payload TEXT NOT NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kRows) + ") INSERT INTO big SELECT i, printf('%0" + std::to_string(kPayload) +
      "d', i) FROM n;");
  StartServer();
  auto db = Remote();
  db->OpenRecordset("SELECT * FROM big WHERE id <= 1000");  // pools and caches made
  const std::int64_t before = PeakResident(server_.Pid());

  const ostrel::RecordsetPtr rs = db->OpenRecordset("big");

  const std::int64_t growth = PeakResident(server_.Pid()) - before;
  const std::int64_t data = std::int64_t{kRows} * (kPayload + 8);
  EXPECT_LT(growth, data / 8) << "the server grew by " << growth << " bytes for " << data
                              << " bytes of rows";
  ASSERT_EQ(rs->RecordCount(), kRows);
  for (std::int64_t r = 0; r < kRows; r += 9973) {
    ASSERT_EQ(rs->ValueAt(r, 0), ostrel::Variant(r + 1));
  }
  rs->MoveLast();
  EXPECT_EQ(rs->Fields()["payload"].Value(),
            ostrel::Variant(std::string(kPayload - 6, '0') + std::to_string(kRows)));
}

}  // namespace
}  // namespace ostrel_test
