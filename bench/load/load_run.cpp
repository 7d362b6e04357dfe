// The load run (see load_run.h).
#include "load_run.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "ostrel/database.h"
#include "ostrel/error.h"
#include "server_process.h"

namespace ostrel::load {

namespace {

constexpr const char* kToken = "load-token";
constexpr const char* kSource = "SELECT id, value FROM counters";
using Clock = std::chrono::steady_clock;

std::string TableSql(int counters) {
  return "CREATE TABLE counters (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
         "INSERT INTO counters (id, value) SELECT i, 0 FROM generate_series(1, " +
         std::to_string(counters) + ") AS i";
}

void MakeSqlite(const std::string& path, int counters, bool wal) {
  sqlite3* db = nullptr;
  std::string sql = wal ? "PRAGMA journal_mode = WAL;" : "";
  sql += "CREATE TABLE counters (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);";
  for (int i = 1; i <= counters; ++i)
    sql += "INSERT INTO counters VALUES (" + std::to_string(i) + ", 0);";
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("cannot make the SQLite table of counters");
}

std::int64_t SqliteSum(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_prepare_v2(db, "SELECT sum(value) FROM counters", -1, &stmt, nullptr);
  const std::int64_t sum = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sum;
}

// Runs `sql` on PostgreSQL; returns the first value of its result.
std::string PgRun(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* res = PQexec(conn, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  const std::string value = ok && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  const std::string why = PQerrorMessage(conn);
  PQclear(res);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("PostgreSQL: " + why);
  return value;
}

long PeakKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// What one client saw; merged into the result at the end.
struct ClientTally {
  std::int64_t acknowledged = 0, conflicts = 0, errors = 0;
  std::vector<std::string> samples;
  std::vector<double> open_ms, send_ms;
};

// One attempt: open, add 1 to counter `id`, send. True when acknowledged.
bool Increment(corvel::Database& db, std::int64_t id, ClientTally& tally) {
  Clock::time_point t = Clock::now();
  ostrel::RecordsetPtr rs = db.OpenRecordset(kSource);
  tally.open_ms.push_back(Ms(t));
  rs->setMarshalOptions(ostrel::adMarshalModifiedOnly);
  for (rs->MoveFirst(); !rs->Eof() && rs->Value(0).AsInt64() != id;)
    rs->MoveNext();
  if (rs->Eof())
    throw ostrel::Error(ostrel::kErrGeneric, "counter " + std::to_string(id) + " is missing");
  rs->setValue(1, ostrel::Variant(rs->Value(1).AsInt64() + 1));
  rs->Update();
  ostrel::RecordsetPtr conflicts;
  t = Clock::now();
  db.SendBatchConf(rs, conflicts, ostrel::adAffectAll);
  tally.send_ms.push_back(Ms(t));
  if (conflicts) ++tally.conflicts;
  return !conflicts;
}

void RunClient(const std::string& url, const LoadOptions& o, unsigned seed, ClientTally& tally) {
  corvel::Database db;
  db.setServer(url);
  db.setConnect("counters");
  db.setFetchMetaData(true);
  db.setToken(kToken);
  std::mt19937 rng(seed);
  // Bounded: a client that keeps failing gives up after this many attempts.
  const int max_attempts = o.increments_per_client * 100;
  for (int attempt = 0; attempt < max_attempts && tally.acknowledged < o.increments_per_client;
       ++attempt) {
    const std::int64_t id =
        1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(o.counters));
    try {
      if (Increment(db, id, tally)) ++tally.acknowledged;
    } catch (const std::exception& e) {
      ++tally.errors;
      if (tally.samples.size() < 3) tally.samples.push_back(e.what());
    }
  }
}

void Merge(const ClientTally& t, LoadResult& r) {
  r.acknowledged += t.acknowledged;
  r.conflicts += t.conflicts;
  r.unexpected_errors += t.errors;
  for (const std::string& s : t.samples)
    if (r.error_samples.size() < 5) r.error_samples.push_back(s);
  r.open_ms.insert(r.open_ms.end(), t.open_ms.begin(), t.open_ms.end());
  r.send_ms.insert(r.send_ms.end(), t.send_ms.begin(), t.send_ms.end());
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

LoadResult RunLoad(const LoadOptions& o) {
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-load-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a temporary directory");
  const std::string file = dir + "/counters.db";
  std::string connect = "sqlite:" + file;
  if (o.postgres.empty()) {
    MakeSqlite(file, o.counters, o.sqlite_wal);
  } else {
    PgRun(o.postgres, "DROP TABLE IF EXISTS counters;" + TableSql(o.counters));
    connect = o.postgres;
  }
  ostrel_test::ServerProcess server;
  const std::string config = "[server]\nport = 0\nthreads = " + std::to_string(o.server_threads) +
                             "\n[token load]\nsha256 = " + ostrel_test::Sha256Hex(kToken) +
                             "\n[source counters]\nconnect = " + connect + "\ntokens = load\n" +
                             // The test cluster's role is its superuser.
                             (o.postgres.empty() ? "" : "allow_privileged_role = yes\n");
  if (!server.Start(dir, config)) throw std::runtime_error("ostrel-server: " + server.Error());

  std::vector<ClientTally> tallies(static_cast<std::size_t>(o.clients));
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c)
    clients.emplace_back(RunClient, server.Url(), std::cref(o), static_cast<unsigned>(c + 1),
                         std::ref(tallies[static_cast<std::size_t>(c)]));
  for (std::thread& t : clients)
    t.join();

  LoadResult r;
  r.seconds = Ms(start) / 1000;
  for (const ClientTally& t : tallies)
    Merge(t, r);
  r.server_peak_kb = PeakKb(server.Pid());
  server.Stop();
  r.counter_sum = o.postgres.empty()
                      ? SqliteSum(file)
                      : std::atoll(PgRun(o.postgres, "SELECT sum(value) FROM counters").c_str());
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace ostrel::load
