// The remote provider against the direct SQLite provider on the same file:
// opening 100,000 rows, and sending 10,000 changed rows, through ostrel-server on
// loopback and directly. Runs are interleaved and medians compared (ratio_report);
// also prints the wire size of the 100,000-row recordset.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cores.h"
#include "corvel/wire.h"
#include "ostrel/database.h"
#include "ratio_report.h"
#include "server_process.h"

namespace {

// Must equal the recursion limit written as 100000 in Fill's SQL, because Open throws on any other
// count.
constexpr int kRows = 100000;
constexpr int kChanged = 10000;
constexpr const char* kToken = "bench-token";
// The column order matters to BenchSend, which writes name by its zero-based index 1.
constexpr const char* kSource = "SELECT id, name, qty, price, note, created FROM items";

// Builds the table in one statement batch, with values computed from the row number i. Row 3 gets
// qty 3, price 0.75 and a NULL note, while row 100 gets qty 3 (100 % 97), price 25 and 'note for
// item 100'. Every third note is NULL, so both providers carry nulls as well as text, integers and
// reals.
void Fill(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, "
               "price REAL, note TEXT, created DATETIME);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
               "INSERT INTO items (name, qty, price, note, created) SELECT 'item ' || i, i % 97, "
               "i * 0.25, CASE WHEN i % 3 = 0 THEN NULL ELSE 'note for item ' || i END, "
               "'2026-01-01 10:00:00' FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// An empty server selects the direct path, where connect is the SQLite connection string itself.
// With a server URL, connect is the name of a source in that server's configuration.
std::unique_ptr<corvel::Database> Connect(const std::string& server, const std::string& connect) {
  auto db = std::make_unique<corvel::Database>();
  db->setServer(server);
  db->setConnect(connect);
  db->setFetchMetaData(true);
  db->setToken(kToken);
  return db;
}

// The SQLite file, the server in front of it and a Database on each side.
struct Setup {
  // The order matters: the file is filled before the server starts on it, and the server must be
  // running before its process can be pinned and its URL handed to the remote Database.
  Setup() {
    char tmpl[] = "/tmp/ostrel-remote-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    Fill(dir + "/bench.db");
    // The configuration holds only the token's SHA-256, while Connect sets the plain token. The
    // port is given as 0, so clients take the address from Url() after Start.
    const std::string config =
        "[server]\nport = 0\n[token bench]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
        "\n[source bench]\nconnect = " + "sqlite:" + dir + "/bench.db\ntokens = bench\n";
    if (!server.Start(dir, config)) throw std::runtime_error(server.Error());
    ostrel::bench::PinToServerCores(server.Pid());
    remote = Connect(server.Url(), "bench");
    direct = Connect("", "sqlite:" + dir + "/bench.db");
  }
  ~Setup() {
    // The server is stopped before the directory holding its database and configuration is
    // deleted.
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  ostrel::test::ServerProcess server;
  std::unique_ptr<corvel::Database> remote, direct;
};

// Registered benchmark functions receive only a State, so they reach the databases through this
// pointer. It must be set before RunAndReport runs them.
Setup* setup = nullptr;

// The count check keeps a short result from being timed as a fast open.
ostrel::RecordsetPtr Open(corvel::Database& db) {
  ostrel::RecordsetPtr rs = db.OpenRecordset(kSource);
  if (rs->RecordCount() != kRows) throw std::runtime_error("wrong row count");
  return rs;
}

void BenchOpen(benchmark::State& state, corvel::Database& db) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Open(db));
}

// Each iteration opens the rows (untimed), renames the first kChanged of them and
// sends them; every send so meets the values the other side saved last.
void BenchSend(benchmark::State& state, corvel::Database& db) {
  // Shared by the remote and direct benchmarks, so a run number never repeats in the process. If
  // the remote side writes "run 1 0" to the first row, the direct side next writes "run 2 0", and
  // every send carries names that differ from the stored ones.
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::RecordsetPtr rs = Open(db);
    rs->setMarshalOptions(ostrel::adMarshalModifiedOnly);
    ++run;
    for (int i = 0; i < kChanged; ++i, rs->MoveNext()) {
      rs->setValue(1, ostrel::Variant("run " + std::to_string(run) + " " + std::to_string(i)));
    }
    // The loop leaves the cursor just past the last renamed row; moving it back stays outside the
    // measured time.
    rs->MoveFirst();
    state.ResumeTiming();
    db.SendBatch(rs, ostrel::adAffectAll);
  }
}

void BM_RemoteOpen100k(benchmark::State& s) {
  BenchOpen(s, *setup->remote);
}
void BM_DirectOpen100k(benchmark::State& s) {
  BenchOpen(s, *setup->direct);
}
void BM_RemoteSend10k(benchmark::State& s) {
  BenchSend(s, *setup->remote);
}
void BM_DirectSend10k(benchmark::State& s) {
  BenchSend(s, *setup->direct);
}
// One iteration per repetition, so the median is taken over whole opens or sends. Both sides of a
// comparison need the same unit, since their medians are divided as reported.
BENCHMARK(BM_RemoteOpen100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DirectOpen100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RemoteSend10k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DirectSend10k)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintWireSize() {
  ostrel::RecordsetPtr rs = Open(*setup->direct);
  corvel::wire::RecordsetEncoder encoder(*rs);
  std::size_t bytes = 0;
  // The piece is emptied after it is counted, so its bytes enter the total once.
  for (std::string piece; encoder.Next(piece); piece.clear())
    bytes += piece.size();
  std::printf("# wire: %zu bytes for %d rows of 6 columns (%.1f per row)\n", bytes, kRows,
              static_cast<double>(bytes) / kRows);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before Setup, so that the server cores are known when the server is pinned.
  ostrel::bench::SplitCores();
  try {
    Setup s;
    setup = &s;
    PrintWireSize();
    using ostrel::bench::Comparison;
    return ostrel::bench::RunAndReport(
        argc, argv,
        {Comparison{"remote_open_100k_vs_direct", "BM_RemoteOpen100k", "BM_DirectOpen100k", 2},
         Comparison{"remote_send_10k_vs_direct", "BM_RemoteSend10k", "BM_DirectSend10k", 2}},
        {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_remote: %s\n", e.what());
    return 1;
  }
}
