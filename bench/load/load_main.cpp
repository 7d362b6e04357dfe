// bench/run load [--clients=N] [--increments=N] [--counters=N] [--threads=N] [--wal] [--pg]
//                [--instances=N] [--kill-one]
//
// Many clients at once against ostrel-server on loopback (see load_run.h), over a
// SQLite file (with --wal in write-ahead-log mode), or with --pg over a throwaway
// PostgreSQL cluster; with --instances=N (and --pg) N instances behind HAProxy,
// with --kill-one the first of them killed halfway. Prints the counts, the p50 and
// p99 latency of opens and sends, the servers' peak memory, and with more than 50
// clients "ratio load_N_p99_vs_50": the p99 of every request at N clients over the
// p99 at 50, measured side by side in this run. Last come the lines
// "lost_updates N" and "unexpected_errors N" (both runs); exits 1 when either is
// not 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// The p99 of every request, opens and sends together.
double RequestP99(const ostrel::load::LoadResult& r) {
  std::vector<double> all = r.open_ms;
  all.insert(all.end(), r.send_ms.begin(), r.send_ms.end());
  return ostrel::load::Quantile(all, 0.99);
}

void Print(const ostrel::load::LoadOptions& o, const ostrel::load::LoadResult& r) {
  std::printf("backend %s\ninstances %d\nclients %d\nincrements_per_client %d\ncounters %d\n",
              !o.postgres.empty() ? "postgresql"
              : o.sqlite_wal      ? "sqlite-wal"
                                  : "sqlite",
              o.instances, o.clients, o.increments_per_client, o.counters);
  std::printf("acknowledged %lld\ncounter_sum %lld\nconflicts %lld\nseconds %.2f\n",
              static_cast<long long>(r.acknowledged), static_cast<long long>(r.counter_sum),
              static_cast<long long>(r.conflicts), r.seconds);
  std::printf("open_p50_ms %.2f\nopen_p99_ms %.2f\nsend_p50_ms %.2f\nsend_p99_ms %.2f\n",
              ostrel::load::Quantile(r.open_ms, 0.5), ostrel::load::Quantile(r.open_ms, 0.99),
              ostrel::load::Quantile(r.send_ms, 0.5), ostrel::load::Quantile(r.send_ms, 0.99));
  std::printf("server_peak_kb %ld\n", r.server_peak_kb);
  for (const std::string& e : r.error_samples)
    std::printf("error_sample %s\n", e.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ostrel::load::LoadOptions o;
  bool pg = false, counters_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pg") == 0) {
      pg = true;
    } else if (std::strcmp(argv[i], "--wal") == 0) {
      o.sqlite_wal = true;
    } else if (std::strcmp(argv[i], "--kill-one") == 0) {
      o.kill_one = true;
    } else if (Flag(argv[i], "--counters", o.counters)) {
      counters_given = true;
    } else if (!Flag(argv[i], "--clients", o.clients) &&
               !Flag(argv[i], "--increments", o.increments_per_client) &&
               !Flag(argv[i], "--threads", o.server_threads) &&
               !Flag(argv[i], "--instances", o.instances)) {
      std::fprintf(stderr,
                   "usage: bench/run load [--clients=N] [--increments=N] [--counters=N] "
                   "[--threads=N] [--wal] [--pg] [--instances=N] [--kill-one]\n");
      return 2;
    }
  }
  // As many counters per client as at 50 clients over 10, unless given: the same
  // share of conflicts at any number of clients.
  if (!counters_given) o.counters = std::max(10, o.clients / 5);
  if (o.instances > 1 && !pg) {
    std::fprintf(stderr, "--instances share one PostgreSQL database: add --pg\n");
    return 2;
  }
  const std::string state = "build-bench/load-pg";
  if (pg && (o.postgres = StartPostgres(state)).empty()) {
    std::fprintf(stderr, "cannot start PostgreSQL\n");
    return 1;
  }
  ostrel::load::LoadOptions reference = o;
  reference.clients = 50;
  reference.counters = counters_given ? o.counters : 10;
  reference.kill_one = false;
  const bool compare = o.clients > reference.clients;
  const ostrel::load::LoadResult base =
      compare ? ostrel::load::RunLoad(reference) : ostrel::load::LoadResult{};
  const ostrel::load::LoadResult r = ostrel::load::RunLoad(o);
  if (pg) std::system(("bash " OSTREL_PG_CLUSTER_SCRIPT " stop " + state).c_str());
  Print(o, r);
  if (compare) {
    std::printf("p99_ms_at_50 %.2f\np99_ms_at_%d %.2f\n", RequestP99(base), o.clients,
                RequestP99(r));
    std::printf("ratio load_%d_p99_vs_50 %.2f\n", o.clients, RequestP99(r) / RequestP99(base));
  }
  const long long lost = r.LostUpdates() + base.LostUpdates();
  const long long errors = r.unexpected_errors + base.unexpected_errors;
  std::printf("lost_updates %lld\nunexpected_errors %lld\n", lost, errors);
  return lost == 0 && errors == 0 ? 0 : 1;
}
