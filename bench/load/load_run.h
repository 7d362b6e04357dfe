// The load run: many clients at once against ostrel-server on loopback, each a
// bounded loop of open, edit and SendBatchConf on a shared table of counters,
// retrying its conflicts. Shared by the load benchmark (bench/run load) and the
// smaller runs of the tests, which check only the counts.
//
// With several instances the servers share one PostgreSQL database behind HAProxy
// (haproxy on PATH), deployed as the README describes: health checks on /health,
// requests that found no answer sent on to another instance. One instance can be
// killed (SIGKILL) halfway through the load.
//
// Each client opens the table of counters through the remote provider, adds 1 to
// one counter (its own choice, so clients meet on the same rows), and sends the
// change with SendBatchConf. A conflict recordset means another client got there
// first: the client opens the table again and retries. Any other failure counts as
// an unexpected error. At the end the counters' sum must equal the increments the
// server acknowledged: none lost, none applied twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::load {

struct LoadOptions {
  int clients = 50;
  int increments_per_client = 20;  // acknowledged increments each client makes
  int counters = 10;               // rows of the shared table
  int server_threads = 16;
  // The data source behind the server: empty for a SQLite file in a temporary
  // directory, else a PostgreSQL connection string (the table is made there).
  std::string postgres;
  bool sqlite_wal = false;  // the SQLite file in write-ahead-log mode
  int instances = 1;        // more than 1: behind HAProxy, over PostgreSQL only
  bool kill_one = false;    // SIGKILL the first instance halfway through
};

struct LoadResult {
  std::int64_t acknowledged = 0;  // increments the server acknowledged
  std::int64_t counter_sum = 0;   // what the counters add up to at the end
  std::int64_t conflicts = 0;     // sends answered with a conflict recordset
  std::int64_t unexpected_errors = 0;
  std::vector<std::string> error_samples;  // the first few unexpected errors
  std::vector<double> open_ms, send_ms;    // latency of each open and each send
  long server_peak_kb = 0;                 // the largest VmHWM of the instances
  std::int64_t killed_after = -1;          // acknowledged when an instance was killed
  double seconds = 0;                      // wall time of the clients' work

  std::int64_t LostUpdates() const { return acknowledged - counter_sum; }
};

// Runs the load; throws std::runtime_error when the server or the data cannot be
// set up.
LoadResult RunLoad(const LoadOptions& options);

// The q-quantile (0..1) of `values`, 0 when empty.
double Quantile(std::vector<double> values, double q);

}  // namespace ostrel::load
