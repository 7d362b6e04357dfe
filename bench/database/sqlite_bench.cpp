// SQLite: opening 1,000,000 rows and sending 10,000 updated rows through
// corvel::Database, against a raw sqlite3 loop and against QSqlTableModel.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlTableModel>
#include <QVariant>

#include "bench_data.h"
#include "ostrel/database.h"

namespace ostrel::bench {
namespace {

int round_counter = 0;

std::unique_ptr<corvel::Database> OurSqlite() {
  return OurDatabase("sqlite:" + SqlitePath());
}

QSqlDatabase QtDatabase() {
  const QString name = "bench_sqlite";
  if (!QSqlDatabase::contains(name)) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(QString::fromStdString(SqlitePath()));
    if (!db.open()) throw std::runtime_error("Qt cannot open the SQLite file");
  }
  return QSqlDatabase::database(name);
}

void FetchAll(QSqlTableModel& model, const char* table) {
  model.setTable(table);
  model.select();
  while (model.canFetchMore())
    model.fetchMore();
}

void BM_SqliteOpenOurs(benchmark::State& state) {
  OpenBig(state, *OurSqlite());
}

void BM_SqliteOpenRaw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath().c_str(), &db);
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<Row>>();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, note, amount, qty FROM big", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      rows->push_back(Row{sqlite3_column_int64(st, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                          sqlite3_column_double(st, 3), sqlite3_column_int64(st, 4)});
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows->data());
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
  sqlite3_close(db);
}

void BM_SqliteOpenQt(benchmark::State& state) {
  OpenBigQt(state, QtDatabase());
}

void BM_SqliteSendOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OurSqlite();
    RecordsetPtr rs = db->OpenRecordset("mid");
    EditRows(*rs, ++round_counter);
    state.ResumeTiming();
    db->SendBatch(rs, adAffectAll);
  }
}

// The raw side: one prepared UPDATE by key and original values, one transaction.
void BM_SqliteSendRaw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath().c_str(), &db);
  const std::vector<std::int64_t> ids = EditedIds();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::int64_t>> old;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, qty FROM mid WHERE id = ?1", -1, &read, nullptr);
    for (std::int64_t id : ids) {
      sqlite3_bind_int64(read, 1, id);
      sqlite3_step(read);
      old.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)),
                       sqlite3_column_int64(read, 1));
      sqlite3_reset(read);
    }
    sqlite3_finalize(read);
    const int round = ++round_counter;
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE mid SET name = ?1, qty = ?2 WHERE id = ?3 AND name IS ?4 AND "
                       "qty IS ?5",
                       -1, &st, nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string name = EditedName(ids[i], round);
      sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, ids[i] + round);
      sqlite3_bind_int64(st, 3, ids[i]);
      sqlite3_bind_text(st, 4, old[i].first.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 5, old[i].second);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("lost");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

void BM_SqliteEditSendOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OurSqlite();
    RecordsetPtr rs = db->OpenRecordset("mid");
    state.ResumeTiming();
    EditRows(*rs, ++round_counter);
    db->SendBatch(rs, adAffectAll);
  }
}

void BM_SqliteEditSendQt(benchmark::State& state) {
  QSqlDatabase db = QtDatabase();
  for (auto _ : state) {
    state.PauseTiming();
    QSqlTableModel model(nullptr, db);
    model.setEditStrategy(QSqlTableModel::OnManualSubmit);
    FetchAll(model, "mid");
    const int round = ++round_counter;
    state.ResumeTiming();
    for (std::int64_t id : EditedIds()) {
      const int row = static_cast<int>(id - 1);
      model.setData(model.index(row, 1), QString::fromStdString(EditedName(id, round)));
      model.setData(model.index(row, 4), QVariant::fromValue<qlonglong>(id + round));
    }
    db.transaction();
    if (!model.submitAll()) state.SkipWithError("Qt submitAll failed");
    db.commit();
  }
}

}  // namespace

BENCHMARK(BM_SqliteOpenOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteOpenRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteOpenQt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSendOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSendRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteEditSendOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteEditSendQt)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace ostrel::bench
