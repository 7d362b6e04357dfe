// bench/run load [--clients=N] [--increments=N] [--counters=N] [--threads=N] [--wal] [--pg]
//
// Many clients at once against ostrel-server on loopback (see load_run.h), over a
// SQLite file (with --wal in write-ahead-log mode), or with --pg over a throwaway
// PostgreSQL cluster. Prints the counts,
// the p50 and p99 latency of opens and sends, the server's peak memory, and last
// the lines "lost_updates N" and "unexpected_errors N". Exits 1 when either is not 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "load_run.h"

namespace {

bool Flag(const char* arg, const char* name, int& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::atoi(arg + n + 1);
  return true;
}

// Starts the cluster of tests/support/pg_cluster.sh; returns its connection string.
std::string StartPostgres(const std::string& state) {
  if (std::system(("bash " OSTREL_PG_CLUSTER_SCRIPT " start " + state).c_str()) != 0) return "";
  std::ifstream in(state + "/conninfo");
  std::string conninfo;
  std::getline(in, conninfo);
  return conninfo;
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::load::LoadOptions o;
  bool pg = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pg") == 0) {
      pg = true;
    } else if (std::strcmp(argv[i], "--wal") == 0) {
      o.sqlite_wal = true;
    } else if (!Flag(argv[i], "--clients", o.clients) &&
               !Flag(argv[i], "--increments", o.increments_per_client) &&
               !Flag(argv[i], "--counters", o.counters) &&
               !Flag(argv[i], "--threads", o.server_threads)) {
      std::fprintf(stderr,
                   "usage: bench/run load [--clients=N] [--increments=N] [--counters=N] "
                   "[--threads=N] [--wal] [--pg]\n");
      return 2;
    }
  }
  const std::string state = "build-bench/load-pg";
  if (pg && (o.postgres = StartPostgres(state)).empty()) {
    std::fprintf(stderr, "cannot start PostgreSQL\n");
    return 1;
  }
  const ostrel::load::LoadResult r = ostrel::load::RunLoad(o);
  if (pg) std::system(("bash " OSTREL_PG_CLUSTER_SCRIPT " stop " + state).c_str());
  std::printf("backend %s\nclients %d\nincrements_per_client %d\ncounters %d\n",
              pg             ? "postgresql"
              : o.sqlite_wal ? "sqlite-wal"
                             : "sqlite",
              o.clients, o.increments_per_client, o.counters);
  std::printf("acknowledged %lld\ncounter_sum %lld\nconflicts %lld\nseconds %.2f\n",
              static_cast<long long>(r.acknowledged), static_cast<long long>(r.counter_sum),
              static_cast<long long>(r.conflicts), r.seconds);
  std::printf("open_p50_ms %.2f\nopen_p99_ms %.2f\nsend_p50_ms %.2f\nsend_p99_ms %.2f\n",
              ostrel::load::Quantile(r.open_ms, 0.5), ostrel::load::Quantile(r.open_ms, 0.99),
              ostrel::load::Quantile(r.send_ms, 0.5), ostrel::load::Quantile(r.send_ms, 0.99));
  std::printf("server_peak_kb %ld\n", r.server_peak_kb);
  for (const std::string& e : r.error_samples)
    std::printf("error_sample %s\n", e.c_str());
  std::printf("lost_updates %lld\nunexpected_errors %lld\n",
              static_cast<long long>(r.LostUpdates()), static_cast<long long>(r.unexpected_errors));
  return r.LostUpdates() == 0 && r.unexpected_errors == 0 ? 0 : 1;
}
