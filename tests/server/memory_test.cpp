// ostrel-server's memory: during a long open the rows stream from the SQLite
// cursor to the client one frame at a time, and a request body over the limit is
// refused however it comes, so the server's peak resident size (VmHWM) grows far
// less than what goes through. Not run under the sanitizers, whose allocator keeps
// freed memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "corvel/wire.h"
#include "ostrel/recordset.h"
#include "raw_socket.h"
#include "server_fixture.h"

namespace ostrel::test {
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

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kHeaders =
    std::string("Authorization: Bearer ") + kToken + "\r\nContent-Type: application/x-ostrel\r\n";

// The reply to a header and a body sent piece by piece, stopping as soon as the
// server answers or `total` bytes went.
std::string SendUntilAnswered(int port, const std::string& head, const std::string& piece,
                              std::size_t total) {
  RawSocket s(port);
  s.Send(head);
  std::string reply;
  for (std::size_t sent = 0; sent < total && reply.empty(); sent += piece.size()) {
    if (!s.Send(piece)) break;
    reply = s.Read(4096, 0);
  }
  return reply.empty() ? s.Read(4096, 5000) : reply;
}

// The body limit of the fixture's server is 64 KiB.
TEST_F(ServerTest, BodiesOverTheLimitGet413InBoundedMemory) {
  StartServer();
  const std::string open = corvel::wire::EncodeOpenRequest({"shop", "customers", false});
  RawSocket plain(server_.Port());
  plain.Send(RawRequest("POST", "/v1/open", kHeaders + "Content-Encoding: gzip\r\n", Gzip(open)));
  ASSERT_EQ(StatusOf(plain.Read(4096, 5000)), 200);  // a compressed body within the limit
  const std::int64_t before = PeakResident(server_.Pid());

  const std::string gib =
      "POST /v1/batch HTTP/1.1\r\nHost: x\r\n" + kHeaders + "Content-Length: 1073741824\r\n\r\n";
  EXPECT_EQ(StatusOf(SendUntilAnswered(server_.Port(), gib, std::string(65536, 'x'), 1u << 30)),
            413);
  const std::string chunk = "10000\r\n" + std::string(65536, 'x') + "\r\n";
  const std::string chunked =
      "POST /v1/batch HTTP/1.1\r\nHost: x\r\n" + kHeaders + "Transfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(StatusOf(SendUntilAnswered(server_.Port(), chunked, chunk, 200u << 20)), 413);
  const std::string bomb = Gzip(std::string(50u << 20, '\0'));  // 50 MiB in about 50 KiB
  ASSERT_LT(bomb.size(), 65536u);
  RawSocket gzip(server_.Port());
  gzip.Send(RawRequest("POST", "/v1/batch", kHeaders + "Content-Encoding: gzip\r\n", bomb));
  EXPECT_EQ(StatusOf(gzip.Read(4096, 5000)), 413);

  const std::int64_t growth = PeakResident(server_.Pid()) - before;
  EXPECT_LT(growth, 16 << 20) << "the server grew by " << growth << " bytes";
  EXPECT_EQ(Remote()->OpenRecordset("customers")->RecordCount(), 3);
}

}  // namespace
}  // namespace ostrel::test
