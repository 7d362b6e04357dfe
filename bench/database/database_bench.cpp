// bench_database: makes the data (an SQLite file, a throwaway PostgreSQL cluster),
// runs the SQLite and PostgreSQL benchmarks side by side and prints their ratios.
#include <QCoreApplication>

#include "bench_data.h"
#include "ratio_report.h"

int main(int argc, char** argv) {
  using ostrel::bench::Comparison;
  int qt_argc = 1;
  QCoreApplication app(qt_argc, argv);
  ostrel::bench::SqlitePath();
  ostrel::bench::PostgresConninfo();
  return ostrel::bench::RunAndReport(
      argc, argv,
      {Comparison{"sqlite_open_1m_vs_raw", "BM_SqliteOpenOurs", "BM_SqliteOpenRaw", 1.3},
       Comparison{"sqlite_send_10k_vs_raw", "BM_SqliteSendOurs", "BM_SqliteSendRaw", 1.5},
       Comparison{"sqlite_open_1m_vs_qt", "BM_SqliteOpenOurs", "BM_SqliteOpenQt", 0.7},
       Comparison{"sqlite_edit_send_10k_vs_qt", "BM_SqliteEditSendOurs", "BM_SqliteEditSendQt",
                  0.05},
       Comparison{"pg_open_1m_vs_raw", "BM_PgOpenOurs", "BM_PgOpenRaw", 1.3},
       Comparison{"pg_open_1m_vs_qt", "BM_PgOpenOurs", "BM_PgOpenQt", 1.0},
       Comparison{"pg_send_10k_vs_raw", "BM_PgSendOurs", "BM_PgSendRaw", 1.5}},
      {});
}
