// PostgreSQL: opening 1,000,000 rows and sending 10,000 updated rows through
// corvel::Database, against raw libpq (single-row mode for reading, pipeline mode
// inside one transaction for sending) and against QSqlTableModel over QPSQL.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QSqlDatabase>
#include <cstdlib>

#include "bench_data.h"
#include "ostrel/database.h"

namespace ostrel::bench {
namespace {

int round_counter = 0;

std::unique_ptr<corvel::Database> OurPostgres() {
  return OurDatabase(PostgresConninfo());
}

void BM_PgOpenOurs(benchmark::State& state) {
  OpenBig(state, *OurPostgres());
}

void BM_PgOpenRaw(benchmark::State& state) {
  PGconn* conn = PQconnectdb(PostgresConninfo().c_str());
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<Row>>();
    PQsendQuery(conn, "SELECT id, name, note, amount, qty FROM big");
    PQsetSingleRowMode(conn);
    while (PGresult* r = PQgetResult(conn)) {
      if (PQresultStatus(r) == PGRES_SINGLE_TUPLE)
        rows->push_back(Row{std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10), PQgetvalue(r, 0, 1),
                            PQgetvalue(r, 0, 2), std::strtod(PQgetvalue(r, 0, 3), nullptr),
                            std::strtoll(PQgetvalue(r, 0, 4), nullptr, 10)});
      PQclear(r);
    }
    benchmark::DoNotOptimize(rows->data());
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
  PQfinish(conn);
}

void BM_PgOpenQt(benchmark::State& state) {
  const QString name = "bench_pg";
  if (!QSqlDatabase::contains(name)) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
    db.setHostName(QString::fromStdString(ConninfoValue("host")));
    db.setPort(std::stoi(ConninfoValue("port")));
    db.setUserName(QString::fromStdString(ConninfoValue("user")));
    db.setPassword(QString::fromStdString(ConninfoValue("password")));
    db.setDatabaseName(QString::fromStdString(ConninfoValue("dbname")));
    if (!db.open()) throw std::runtime_error("Qt cannot connect to PostgreSQL");
  }
  QSqlDatabase db = QSqlDatabase::database(name);
  OpenBigQt(state, db);
}

void BM_PgSendOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OurPostgres();
    RecordsetPtr rs = db->OpenRecordset("SELECT * FROM mid ORDER BY id");
    EditRows(*rs, ++round_counter);
    state.ResumeTiming();
    db->SendBatch(rs, adAffectAll);
  }
}

void Check(PGresult* r, benchmark::State& state) {
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_PIPELINE_SYNC)
    state.SkipWithError(PQresultErrorMessage(r));
  PQclear(r);
}

void BM_PgSendRaw(benchmark::State& state) {
  PGconn* conn = PQconnectdb(PostgresConninfo().c_str());
  const std::vector<std::int64_t> ids = EditedIds();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> old_names, old_qty;
    for (std::int64_t id : ids) {
      std::string sql = "SELECT name, qty FROM mid WHERE id = " + std::to_string(id);
      PGresult* r = PQexec(conn, sql.c_str());
      old_names.emplace_back(PQgetvalue(r, 0, 0));
      old_qty.emplace_back(PQgetvalue(r, 0, 1));
      PQclear(r);
    }
    const int round = ++round_counter;
    state.ResumeTiming();
    PQenterPipelineMode(conn);
    PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQsendPrepare(conn, "upd",
                  "UPDATE mid SET name = $1, qty = $2 WHERE id = $3 AND name IS NOT DISTINCT "
                  "FROM $4 AND qty IS NOT DISTINCT FROM $5",
                  0, nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string name = EditedName(ids[i], round), qty = std::to_string(ids[i] + round);
      std::string id = std::to_string(ids[i]);
      const char* values[] = {name.c_str(), qty.c_str(), id.c_str(), old_names[i].c_str(),
                              old_qty[i].c_str()};
      PQsendQueryPrepared(conn, "upd", 5, values, nullptr, nullptr, 0);
    }
    PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQpipelineSync(conn);
    for (std::size_t i = 0; i < ids.size() + 4; ++i) {
      Check(PQgetResult(conn), state);
      if (i + 1 < ids.size() + 4) PQclear(PQgetResult(conn));  // the NULL after each command
    }
    PQexitPipelineMode(conn);
    PQclear(PQexec(conn, "DEALLOCATE upd"));
  }
  PQfinish(conn);
}

}  // namespace

BENCHMARK(BM_PgOpenOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgOpenRaw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgOpenQt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgSendOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgSendRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace ostrel::bench
