// The remote provider against the direct SQLite provider on the same file:
// opening 100,000 rows, and sending 10,000 changed rows, through ostrel-server on
// loopback and directly, measured side by side (runs interleaved, medians
// compared). Prints one "ratio NAME VALUE" line per measure (remote / direct).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/wire/wire.h"
#include "ostrel/database.h"
#include "server_process.h"

namespace {

constexpr int kRows = 100000;
constexpr int kChanged = 10000;
constexpr int kRuns = 9;
constexpr const char* kToken = "bench-token";
constexpr const char* kSource = "SELECT id, name, qty, price, note, created FROM items";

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

double Millis(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::unique_ptr<corvel::Database> Connect(const std::string& server, const std::string& connect) {
  auto db = std::make_unique<corvel::Database>();
  db->setServer(server);
  db->setConnect(connect);
  db->setFetchMetaData(true);
  db->setToken(kToken);
  return db;
}

// Changes the name of the first kChanged rows to a value new in run `run`.
void Change(ostrel::Recordset& rs, int run) {
  rs.MoveFirst();
  for (int i = 0; i < kChanged; ++i, rs.MoveNext()) {
    rs.setValue(1, ostrel::Variant("run " + std::to_string(run) + " item " + std::to_string(i)));
  }
  rs.MoveFirst();
}

struct Pair {
  std::vector<double> remote, direct;
  void Print(const char* name) const {
    const double r = Median(remote), d = Median(direct);
    std::printf("%s: remote %.1f ms, direct %.1f ms (medians of %d)\n", name, r, d, kRuns);
    std::printf("ratio %s %.2f\n", name, r / d);
  }
};

}  // namespace

int main() {
  char tmpl[] = "/tmp/ostrel-remote-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, path = dir + "/bench.db";
  Fill(path);
  ostrel_test::ServerProcess server;
  const std::string config =
      "[server]\nport = 0\n[token bench]\nsha256 = " + ostrel_test::Sha256Hex(kToken) +
      "\n[source bench]\nconnect = sqlite:" + path + "\ntokens = bench\n";
  if (!server.Start(dir, config)) {
    std::fprintf(stderr, "%s\n", server.Error().c_str());
    return 1;
  }
  auto remote = Connect(server.Url(), "bench");
  auto direct = Connect("", "sqlite:" + path);
  try {
    Pair open, send;
    // Each run opens, changes and sends through one provider, then the other, so
    // that each opens what the other saved and nothing conflicts.
    auto measure = [&](corvel::Database& db, std::vector<double>& opens, std::vector<double>& sends,
                       int run) {
      ostrel::RecordsetPtr rs;
      opens.push_back(Millis([&] { rs = db.OpenRecordset(kSource); }));
      if (rs->RecordCount() != kRows) throw std::runtime_error("wrong row count");
      rs->setMarshalOptions(ostrel::adMarshalModifiedOnly);
      Change(*rs, run);
      sends.push_back(Millis([&] { db.SendBatch(rs, ostrel::adAffectAll); }));
    };
    Pair warm;  // the first run of each prepares statements and creates tables
    measure(*remote, warm.remote, warm.remote, -2);
    measure(*direct, warm.direct, warm.direct, -1);
    for (int run = 0; run < kRuns; ++run) {
      measure(*remote, open.remote, send.remote, 2 * run);
      measure(*direct, open.direct, send.direct, 2 * run + 1);
    }
    open.Print("remote_open_100k_vs_direct");
    ostrel::RecordsetPtr rs = direct->OpenRecordset(kSource);
    corvel::wire::RecordsetEncoder encoder(*rs);
    std::string piece;
    std::size_t bytes = 0;
    for (; encoder.Next(piece); piece.clear())
      bytes += piece.size();
    std::printf("wire: %zu bytes for %d rows (%.1f per row)\n", bytes, kRows,
                static_cast<double>(bytes) / kRows);
    send.Print("remote_send_10k_vs_direct");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  server.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
