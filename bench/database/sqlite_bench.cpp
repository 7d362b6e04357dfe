// SQLite: opening 1,000,000 rows and sending 10,000 and 100,000 updated rows through
// corvel::Database, against careful raw sqlite3 loops, against SQLite's own step and
// read of every cell, and against Qt (QSqlTableModel, and a prepared QSqlQuery).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QVariant>

#include "bench_data.h"
#include "cores.h"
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

// The careful raw loop: one prepared statement, each cell read with the accessor of
// its type and text copied with the length SQLite already knows.
void BM_SqliteOpenRaw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SqlitePath().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<Row>>();
    rows->reserve(kBigRows);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, note, amount, qty FROM big", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [st](int col) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      };
      rows->push_back(Row{sqlite3_column_int64(st, 0), text(1), text(2),
                          sqlite3_column_double(st, 3), sqlite3_column_int64(st, 4)});
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows->data());
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
  sqlite3_close(db);
}

// The limit: SQLite stepping through the rows and handing out every cell, with
// nothing kept.
void BM_SqliteStepRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SqlitePath().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, note, amount, qty FROM big", -1, &st, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 4);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
      sum += sqlite3_column_bytes(st, 1) + sqlite3_column_bytes(st, 2);
      benchmark::DoNotOptimize(sqlite3_column_double(st, 3));
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
}

void BM_SqliteOpenQt(benchmark::State& state) {
  OpenBigQt(state, QtDatabase());
}

// Opens `table` and edits every tenth of its `rows` rows, untimed; times the send.
void SendOurs(benchmark::State& state, const char* table, int rows) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OurSqlite();
    RecordsetPtr rs = db->OpenRecordset(table);
    EditRows(*rs, ++round_counter, rows);
    state.ResumeTiming();
    db->SendBatch(rs, adAffectAll);
  }
}

// The old values of the edited rows of `table`, as a raw program that loaded them
// would hold them.
std::vector<std::pair<std::string, std::int64_t>> OldValues(sqlite3* db, const char* table,
                                                            const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::string, std::int64_t>> old;
  sqlite3_stmt* read = nullptr;
  const std::string sql = std::string("SELECT name, qty FROM ") + table + " WHERE id = ?1";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &read, nullptr);
  for (std::int64_t id : ids) {
    sqlite3_bind_int64(read, 1, id);
    sqlite3_step(read);
    old.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)),
                     sqlite3_column_int64(read, 1));
    sqlite3_reset(read);
  }
  sqlite3_finalize(read);
  return old;
}

// The raw side: one prepared UPDATE by key and original values, one transaction.
void SendRaw(benchmark::State& state, const char* table, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SqlitePath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::vector<std::int64_t> ids = EditedIds(rows);
  const std::string sql = std::string("UPDATE ") + table +
                          " SET name = ?1, qty = ?2 WHERE id = ?3 AND name IS ?4 AND qty IS ?5";
  for (auto _ : state) {
    state.PauseTiming();
    const auto old = OldValues(db, table, ids);
    const int round = ++round_counter;
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string name = EditedName(ids[i], round);
      sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, ids[i] + round);
      sqlite3_bind_int64(st, 3, ids[i]);
      sqlite3_bind_text(st, 4, old[i].first.c_str(), static_cast<int>(old[i].first.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(st, 5, old[i].second);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("lost");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

void BM_SqliteSendOurs(benchmark::State& state) {
  SendOurs(state, "mid", kMidRows);
}

void BM_SqliteSendRaw(benchmark::State& state) {
  SendRaw(state, "mid", kMidRows);
}

void BM_SqliteSend100kOurs(benchmark::State& state) {
  SendOurs(state, "big", kBigRows);
}

void BM_SqliteSend100kRaw(benchmark::State& state) {
  SendRaw(state, "big", kBigRows);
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

// The competent Qt program: the rows it loaded (untimed), then one prepared
// QSqlQuery UPDATE by key and the old values, the same optimistic check as ours,
// in one transaction.
void BM_SqliteEditSendQtPrepared(benchmark::State& state) {
  QSqlDatabase db = QtDatabase();
  const std::vector<std::int64_t> ids = EditedIds();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<QString, qlonglong>> old;
    {
      QSqlQuery read(db);
      read.setForwardOnly(true);
      read.exec("SELECT id, name, qty FROM mid ORDER BY id");
      std::vector<std::pair<QString, qlonglong>> all;
      all.reserve(kMidRows);
      while (read.next())
        all.emplace_back(read.value(1).toString(), read.value(2).toLongLong());
      for (std::int64_t id : ids)
        old.push_back(all[static_cast<std::size_t>(id - 1)]);
    }
    const int round = ++round_counter;
    state.ResumeTiming();
    db.transaction();
    QSqlQuery update(db);
    update.prepare("UPDATE mid SET name = ?, qty = ? WHERE id = ? AND name IS ? AND qty IS ?");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      update.bindValue(0, QString::fromStdString(EditedName(ids[i], round)));
      update.bindValue(1, QVariant::fromValue<qlonglong>(ids[i] + round));
      update.bindValue(2, QVariant::fromValue<qlonglong>(ids[i]));
      update.bindValue(3, old[i].first);
      update.bindValue(4, old[i].second);
      if (!update.exec() || update.numRowsAffected() != 1) state.SkipWithError("Qt update lost");
    }
    db.commit();
  }
}

}  // namespace

// What a send of 100,000 edited rows of the 1,000,000-row recordset holds at its
// peak beyond what was in use before it, over the bytes those changes carry (key,
// new values and the old values of the changed columns, as the statements bind
// them). Measured once, outside the timed runs.
double Send100kPeakMemoryOverPayload() {
  auto db = OurSqlite();
  RecordsetPtr rs = db->OpenRecordset("big");
  const int round = ++round_counter;
  EditRows(*rs, round, kBigRows);
  std::size_t payload = 0;
  for (std::int64_t id : EditedIds(kBigRows)) {
    const std::size_t old_name = 12;  // "name%08d"
    payload += 8 + EditedName(id, round).size() + 8 + old_name + 8;
  }
  ResetPeakMemory();
  const std::size_t before = CurrentMemory();
  db->SendBatch(rs, adAffectAll);
  const std::size_t peak = PeakMemory();
  return static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(payload);
}

BENCHMARK(BM_SqliteOpenOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteOpenRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteStepRead)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteOpenQt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSendOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSendRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSend100kOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteSend100kRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteEditSendOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteEditSendQt)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteEditSendQtPrepared)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace ostrel::bench
