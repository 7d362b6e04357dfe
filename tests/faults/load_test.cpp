// A small load run (bench/load/load_run.h) as a test of the counts only: clients
// at once against ostrel-server, meeting on few counters so that conflicts happen.
// Every acknowledged increment is in the table exactly once, conflicts come back
// as conflicts, and nothing else fails. Times are for the benchmark.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fstream>
#include <string>

#include "load_run.h"

namespace ostrel::load {
namespace {

void ExpectCountsHold(const std::string& postgres) {
  LoadOptions o;
  o.clients = 24;
  o.increments_per_client = 3;
  o.counters = 3;
  o.server_threads = 4;
  o.postgres = postgres;
  const LoadResult r = RunLoad(o);
  EXPECT_EQ(r.unexpected_errors, 0) << (r.error_samples.empty() ? "" : r.error_samples[0]);
  EXPECT_EQ(r.acknowledged, o.clients * o.increments_per_client);
  EXPECT_EQ(r.counter_sum, r.acknowledged);
}

TEST(Load, ConcurrentClientsOverSqliteLoseNoUpdate) {
  ExpectCountsHold("");
}

// Over a fresh database of the shared test cluster, so that the server's first
// batches meet there too.
TEST(Load, ConcurrentClientsOverPostgresLoseNoUpdate) {
  std::ifstream in(OSTREL_PG_CONNINFO_FILE);
  std::string conninfo;
  std::getline(in, conninfo);
  PGconn* admin = PQconnectdb(conninfo.c_str());
  PQclear(PQexec(admin, "DROP DATABASE IF EXISTS ostrel_load"));
  PGresult* made = PQexec(admin, "CREATE DATABASE ostrel_load");
  const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
  PQclear(made);
  PQfinish(admin);
  ASSERT_TRUE(ok) << "cannot create the database ostrel_load";
  ExpectCountsHold(conninfo + " dbname=ostrel_load");
}

}  // namespace
}  // namespace ostrel::load
