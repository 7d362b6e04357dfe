// Making the benchmark data; see bench_data.h.
#include "bench_data.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QSqlTableModel>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "cores.h"

namespace ostrel::bench {
namespace {

void SqliteExec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + (err ? err : "?"));
}

// The recursive query counts n from 1 up to `rows`, which should be at least 1 because the first
// row is made regardless. Row 1004 gets name00001004, amount 251.0 and qty 4.
std::string SqliteTable(const std::string& name, int rows) {
  return "CREATE TABLE " + name +
         " (id INTEGER PRIMARY KEY, name TEXT, note TEXT, amount REAL, qty INTEGER);"
         "INSERT INTO " +
         name + " WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " +
         std::to_string(rows) +
         ") SELECT n, printf('name%08d', n), printf('a note about row %08d', n), n * 0.25, "
         "n % 1000 FROM g;";
}

// Gives the same rows as SqliteTable: lpad to 8 digits matches its %08d. ANALYZE gives the planner
// statistics for the newly filled table.
std::string PostgresTable(const std::string& name, int rows) {
  return "CREATE TABLE " + name +
         " (id integer PRIMARY KEY, name text, note text, amount float8, qty bigint);"
         "INSERT INTO " +
         name +
         " SELECT n, 'name' || lpad(n::text, 8, '0'), 'a note about row ' || lpad(n::text, 8, "
         "'0'), n * 0.25, n % 1000 FROM generate_series(1, " +
         std::to_string(rows) + ") n; ANALYZE " + name + ";";
}

// Runs a PostgreSQL server for as long as the object lives: the constructor starts it, reads its
// connection string and fills both tables, and the destructor stops it.
struct Cluster {
  std::string state = std::string(OSTREL_BENCH_DIR) + "/pg_cluster";
  std::string conninfo;
  Cluster() {
    std::string start = ServerCoresPrefix() + "bash " OSTREL_PG_CLUSTER_SCRIPT " start " + state;
    if (std::system(start.c_str()) != 0) throw std::runtime_error("cannot start PostgreSQL");
    std::ifstream in(state + "/conninfo");
    std::getline(in, conninfo);
    PGconn* c = PQconnectdb(conninfo.c_str());
    // PQexec runs the whole string and returns the last result, or the error that stopped it. A
    // failed connection also ends in the throw below, since a null result counts as a fatal error.
    PGresult* r =
        PQexec(c, (PostgresTable("big", kBigRows) + PostgresTable("mid", kMidRows)).c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error("cannot fill PostgreSQL");
  }
  // A failed stop is only printed, because an exception leaving a destructor would end the
  // program.
  ~Cluster() {
    std::string stop = "bash " OSTREL_PG_CLUSTER_SCRIPT " stop " + state;
    if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "could not stop PostgreSQL\n");
  }
};

}  // namespace

// The static is filled on the first call and later calls return the same path. An old file is
// removed first, as CREATE TABLE would fail on tables left from an earlier run.
const std::string& SqlitePath() {
  static const std::string path = [] {
    std::string p = std::string(OSTREL_BENCH_DIR) + "/bench.db";
    std::filesystem::remove(p);
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    SqliteExec(db,
               "BEGIN;" + SqliteTable("big", kBigRows) + SqliteTable("mid", kMidRows) + "COMMIT;");
    sqlite3_close(db);
    return p;
  }();
  return path;
}

const std::string& PostgresConninfo() {
  // Started on first use and stopped when statics are destroyed at program exit.
  static const Cluster cluster;
  return cluster.conninfo;
}

// Takes the text after "key=" up to the next space, so "port=5433 user=x" gives 5433 for port; a
// missing key gives an empty string.
std::string ConninfoValue(const std::string& key) {
  std::smatch m;
  const std::string& c = PostgresConninfo();
  return std::regex_search(c, m, std::regex(key + "=(\\S+)")) ? m[1].str() : "";
}

// Every tenth id from 1: for 25 rows, 1, 11 and 21.
std::vector<std::int64_t> EditedIds(int rows) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= rows; id += 10)
    ids.push_back(id);
  return ids;
}

// The round is part of the text, so each round writes a value that differs from the last.
std::string EditedName(std::int64_t id, int round) {
  return "edited " + std::to_string(id) + " round " + std::to_string(round);
}

std::unique_ptr<corvel::Database> OurDatabase(const std::string& connect) {
  auto db = std::make_unique<corvel::Database>();
  db->setConnect(connect);
  db->setFetchMetaData(true);
  return db;
}

// Uses the id as the position, so `rs` must hold ids 1, 2, 3 and on in order, without gaps.
// Columns 1 and 4 are name and qty, counted from 0; id 11 in round 2 gets qty 13.
void EditRows(Recordset& rs, int round, int rows) {
  for (std::int64_t id : EditedIds(rows)) {
    rs.setAbsolutePosition(id);
    rs.setValue(1, Variant(EditedName(id, round)));
    rs.setValue(4, Variant(id + round));
  }
  rs.Update();
}

void OpenBig(benchmark::State& state, corvel::Database& db) {
  for (auto _ : state) {
    RecordsetPtr rs = db.OpenRecordset("big");
    benchmark::DoNotOptimize(rs.get());
    // Freeing the recordset is kept out of the measured time.
    state.PauseTiming();
    rs.reset();
    state.ResumeTiming();
  }
}

void OpenBigQt(benchmark::State& state, const QSqlDatabase& db) {
  for (auto _ : state) {
    auto model = std::make_unique<QSqlTableModel>(nullptr, db);
    model->setTable("big");
    model->select();
    // select() may load only a first batch of rows, so the loop fetches the rest and the time
    // covers the full table.
    while (model->canFetchMore())
      model->fetchMore();
    benchmark::DoNotOptimize(model->rowCount());
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}

}  // namespace ostrel::bench
