// bench_database: makes the data (an SQLite file, a throwaway PostgreSQL cluster),
// runs the SQLite and PostgreSQL benchmarks side by side and prints their ratios.
#include <QCoreApplication>

#include "bench_data.h"
#include "cores.h"
#include "ratio_report.h"

// Prepares everything the timed runs share before any of them starts, then hands the benchmark
// arguments, the pairs of benchmarks to compare and two memory ratios to RunAndReport. Cores are
// split first, then the Qt application and both databases are set up. The memory ratios come next
// because they are measured by direct calls, not as registered benchmarks.
int main(int argc, char** argv) {
  using ostrel::bench::Comparison;
  ostrel::bench::SplitCores();
  // Qt may change the count it is given and keeps a reference to it, so it gets its own variable,
  // which must outlive app. With a count of 1 it sees only the program name, and the benchmark
  // flags stay in argc and argv.
  int qt_argc = 1;
  QCoreApplication app(qt_argc, argv);
  // Both are created on first call; calling them here keeps that cost out of the first benchmark
  // that needs them.
  ostrel::bench::SqlitePath();
  ostrel::bench::PostgresConninfo();
  using ostrel::bench::MeasuredRatio;
  const std::vector<MeasuredRatio> memory = {
      {"send_100k_peak_memory_vs_payload", ostrel::bench::Send100kPeakMemoryOverPayload(), 2.0},
      {"pg_open_1m_memory_vs_single", ostrel::bench::PgOpenParallelMemoryOverSingle(), 2.0}};
  return ostrel::bench::RunAndReport(
      argc, argv,
      {Comparison{"sqlite_open_1m_vs_raw", "BM_SqliteOpenOurs", "BM_SqliteOpenRaw", 1.1},
       Comparison{"sqlite_open_1m_vs_step_read", "BM_SqliteOpenOurs", "BM_SqliteStepRead", 1.5},
       Comparison{"sqlite_send_10k_vs_raw", "BM_SqliteSendOurs", "BM_SqliteSendRaw", 1.5},
       Comparison{"sqlite_send_100k_vs_raw", "BM_SqliteSend100kOurs", "BM_SqliteSend100kRaw", 1.2},
       Comparison{"sqlite_open_1m_vs_qt", "BM_SqliteOpenOurs", "BM_SqliteOpenQt", 0.7},
       Comparison{"sqlite_edit_send_10k_vs_qt", "BM_SqliteEditSendOurs", "BM_SqliteEditSendQt",
                  0.05},
       Comparison{"sqlite_edit_send_10k_vs_qt_prepared", "BM_SqliteEditSendOurs",
                  "BM_SqliteEditSendQtPrepared", 1.0},
       Comparison{"pg_open_1m_vs_raw", "BM_PgOpenOurs", "BM_PgOpenRaw", 0.8},
       Comparison{"pg_open_1m_vs_qt", "BM_PgOpenOurs", "BM_PgOpenQt", 1.0},
       Comparison{"pg_send_10k_vs_raw", "BM_PgSendOurs", "BM_PgSendRaw", 1.5}},
      memory);
}
