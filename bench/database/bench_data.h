// The data of the database benchmarks, made once per run: an SQLite file and a
// throwaway PostgreSQL cluster, each holding "big" (1,000,000 rows) and "mid"
// (100,000 rows) with the columns id (integer key), name, note (text), amount
// (double) and qty (integer).
#pragma once

#include <benchmark/benchmark.h>

#include <QSqlDatabase>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/database.h"

namespace ostrel::bench {

constexpr int kBigRows = 1'000'000;
constexpr int kMidRows = 100'000;
constexpr int kEdits = 10'000;      // rows changed per send: every tenth row of mid
constexpr int kBigEdits = 100'000;  // rows changed per large send: every tenth row of big

// What a raw loop copies each row into.
struct Row {
  std::int64_t id;
  std::string name, note;
  double amount;
  std::int64_t qty;
};

// The SQLite file (created on first call).
const std::string& SqlitePath();
// The cluster's libpq connection string (the cluster starts on first call and stops
// when the program ends).
const std::string& PostgresConninfo();
// Values of one key=value pair of the connection string ("port", "password", ...).
std::string ConninfoValue(const std::string& key);

// The rows that a send changes (every tenth row of a table of `rows` rows; mid by
// default), and a new name for round `round`.
std::vector<std::int64_t> EditedIds(int rows = kMidRows);
std::string EditedName(std::int64_t id, int round);

// corvel::Database on `connect` with field metadata, as the bar opens it.
std::unique_ptr<corvel::Database> OurDatabase(const std::string& connect);
// Changes name and qty of the edited rows of an open recordset ("mid" by default).
void EditRows(Recordset& rs, int round, int rows = kMidRows);
// Times opening "big" with `db`; releasing the recordset is not timed.
void OpenBig(benchmark::State& state, corvel::Database& db);
// Times opening "big" with QSqlTableModel over `db`: select, then fetchMore until
// every row is in; releasing the model is not timed.
void OpenBigQt(benchmark::State& state, const QSqlDatabase& db);

// Memory ratios, each measured once outside the timed runs (sqlite_bench.cpp,
// pg_bench.cpp).
double Send100kPeakMemoryOverPayload();
double PgOpenParallelMemoryOverSingle();

}  // namespace ostrel::bench
