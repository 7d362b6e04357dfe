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

void ExpectCountsHold(const std::string& postgres, int instances = 1) {
  LoadOptions o;
  o.clients = 24;
  o.increments_per_client = instances > 1 ? 10 : 3;
  o.counters = 3;
  o.server_threads = 4;
  o.postgres = postgres;
  o.instances = instances;
  o.kill_one = instances > 1;
  const LoadResult r = RunLoad(o);
  EXPECT_EQ(r.unexpected_errors, 0) << (r.error_samples.empty() ? "" : r.error_samples[0]);
  EXPECT_EQ(r.acknowledged, o.clients * o.increments_per_client);
  EXPECT_EQ(r.counter_sum, r.acknowledged);
  if (o.kill_one) {
    EXPECT_GT(r.killed_after, 0);  // killed in the middle of the load
    EXPECT_LT(r.killed_after, r.acknowledged);
  }
}

TEST(Load, ConcurrentClientsOverSqliteLoseNoUpdate) {
  ExpectCountsHold("");
}

// A fresh database `name` of the shared test cluster; its connection string.
std::string FreshDatabase(const std::string& name) {
  std::ifstream in(OSTREL_PG_CONNINFO_FILE);
  std::string conninfo;
  std::getline(in, conninfo);
  PGconn* admin = PQconnectdb(conninfo.c_str());
  PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name).c_str()));
  PGresult* made = PQexec(admin, ("CREATE DATABASE " + name).c_str());
  const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
  PQclear(made);
  PQfinish(admin);
  return ok ? conninfo + " dbname=" + name : "";
}

// Over a fresh database, so that the server's first batches meet there too.
TEST(Load, ConcurrentClientsOverPostgresLoseNoUpdate) {
  const std::string db = FreshDatabase("ostrel_load");
  ASSERT_FALSE(db.empty()) << "cannot create the database ostrel_load";
  ExpectCountsHold(db);
}

// Three instances on one database behind HAProxy, the first killed (SIGKILL)
// halfway: a batch whose reply died with it is sent again, reaches another
// instance and is answered from the batch record, never applied twice.
TEST(Load, ThreeInstancesBehindHaproxyLoseNoUpdateWhenOneIsKilled) {
  const std::string db = FreshDatabase("ostrel_load_three");
  ASSERT_FALSE(db.empty()) << "cannot create the database ostrel_load_three";
  ExpectCountsHold(db, 3);
}

}  // namespace
}  // namespace ostrel::load
