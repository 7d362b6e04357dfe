// PostgreSQL: opening 1,000,000 rows and sending 10,000 updated rows through
// corvel::Database, against raw libpq (one binary COPY into structs for reading,
// pipeline mode inside one transaction for sending) and against QSqlTableModel over
// QPSQL.
#include <benchmark/benchmark.h>
#include <endian.h>
#include <libpq-fe.h>

#include <QSqlDatabase>
#include <cstdlib>
#include <cstring>

#include "bench_data.h"
#include "cores.h"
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

std::uint32_t Be32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return be32toh(v);
}

std::uint64_t Be64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return be64toh(v);
}

// Decodes the tuples of one binary COPY message (id int4, name text, note text,
// amount float8, qty int8) into `rows`; skips the file header where it stands.
void DecodeCopyMessage(const char* p, const char* end, std::vector<Row>& rows) {
  if (end - p >= 19 && std::memcmp(p, "PGCOPY\n\377\r\n", 11) == 0) p += 19 + Be32(p + 15);
  while (end - p >= 2) {
    const auto fields = static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                                  static_cast<unsigned char>(p[1]));
    p += 2;
    if (fields < 0) return;  // the trailer
    Row row;
    auto field = [&p](auto take) {
      const auto len = static_cast<std::int32_t>(Be32(p));
      p += 4;
      if (len >= 0) take(p, static_cast<std::size_t>(len));
      p += len > 0 ? len : 0;
    };
    field([&](const char* f, std::size_t) { row.id = static_cast<std::int32_t>(Be32(f)); });
    field([&](const char* f, std::size_t n) { row.name.assign(f, n); });
    field([&](const char* f, std::size_t n) { row.note.assign(f, n); });
    field([&](const char* f, std::size_t) {
      const std::uint64_t bits = Be64(f);
      std::memcpy(&row.amount, &bits, 8);
    });
    field([&](const char* f, std::size_t) { row.qty = static_cast<std::int64_t>(Be64(f)); });
    rows.push_back(std::move(row));
  }
}

// The raw side a careful libpq program would write: one connection, a binary COPY
// of the table, each row decoded into a struct as it arrives.
void BM_PgOpenRaw(benchmark::State& state) {
  PGconn* conn = PQconnectdb(PostgresConninfo().c_str());
  for (auto _ : state) {
    auto rows = std::make_unique<std::vector<Row>>();
    rows->reserve(kBigRows);
    PQclear(PQexec(conn, "COPY big TO STDOUT (FORMAT binary)"));
    char* buf = nullptr;
    int n;
    while ((n = PQgetCopyData(conn, &buf, 0)) > 0) {
      DecodeCopyMessage(buf, buf + n, *rows);
      PQfreemem(buf);
    }
    while (PGresult* r = PQgetResult(conn))
      PQclear(r);
    if (rows->size() != kBigRows) state.SkipWithError("raw COPY lost rows");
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

// The extra client memory of opening "big" (copied in block ranges over several
// connections) over that of opening the same rows as a query (one stream): peak
// resident memory during each open over what was in use before it.
double PgOpenParallelMemoryOverSingle() {
  auto extra = [](const char* source) {
    auto db = OurPostgres();
    ResetPeakMemory();
    const std::size_t before = CurrentMemory();
    RecordsetPtr rs = db->OpenRecordset(source);
    const std::size_t peak = PeakMemory();
    return static_cast<double>(peak > before ? peak - before : 0);
  };
  const double single = extra("SELECT * FROM big");
  const double parallel = extra("big");
  return single > 0 ? parallel / single : 0;
}

}  // namespace ostrel::bench
