// The responsive suite (see CMakeLists.txt). Every figure is the median of several
// runs measured side by side in this process:
// - first_paint_1m_vs_qt: from the start of the open to the first paint of a grid
//   showing rows, the bar's grid over QSqlTableModel's (select() fetches one page);
// - ui_stall_4m_open, ui_stall_remote_send_10k: the longest gap between two turns of
//   the event loop while the call runs, over one 16 ms frame;
// - open_4m_vs_blocking: the open's total time through the bar's runner over the
//   same Database opening on the calling thread.
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/recordset_model.h"
#include "ratio_report.h"
#include "server_process.h"

namespace {

constexpr int kRuns = 5;
constexpr double kFrameMs = 16;
constexpr const char* kToken = "bench-token";

void Fill(const std::string& path, const char* table, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string sql =
      std::string("CREATE TABLE ") + table +
      " (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, qty INTEGER, price REAL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) + ") INSERT INTO " + table +
      " (name, city, qty, price) SELECT 'customer ' || i, 'city ' || (i % 500), i % 97, "
      "i * 0.25 FROM n;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_close(db);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts the gaps between turns of the event loop while it lives.
class StallMeter {
 public:
  StallMeter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start(1);
  }
  double LongestMs() {
    const qint64 now = clock_.nsecsElapsed();
    return static_cast<double>(std::max(longest_, now - last_)) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// Notes the first paint of a view's viewport once the view shows rows.
class FirstPaint : public QObject {
 public:
  FirstPaint(QTableView& view, QElapsedTimer& clock) : view_(view), clock_(clock) {
    view.viewport()->installEventFilter(this);
  }
  double ms = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && ms < 0 && view_.model() && view_.model()->rowCount() > 0)
      ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    return false;
  }

 private:
  QTableView& view_;
  QElapsedTimer& clock_;
};

void WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A form with the bar and a grid bound to it; the grid's binding opens `source`.
struct BarForm {
  explicit BarForm(const std::string& connect) {
    bar = new ostrel::OstrelWidget(&window);
    bar->setConnect(QString::fromStdString(connect));
    bar->setFetchMetaData(true);
    view = new QTableView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(bar);
    layout->addWidget(view);
    window.resize(800, 600);
    window.show();
    WaitFor([&] { return window.isVisible(); });
  }
  QWidget window;
  ostrel::OstrelWidget* bar;
  QTableView* view;
};

// The grid is bound first (no record source yet: nothing opens); the clock runs from
// the open on.
double OursFirstPaint(const std::string& connect) {
  BarForm form(connect);
  form.bar->createModel("", form.view)->attachView(form.view);
  QElapsedTimer clock;
  FirstPaint paint(*form.view, clock);
  form.bar->setRecordSource("customers");
  clock.start();
  form.bar->RefreshData();
  WaitFor([&] { return paint.ms >= 0; });
  return paint.ms;
}

double QtFirstPaint(const std::string& path) {
  QWidget window;
  auto* view = new QTableView(&window);
  (new QVBoxLayout(&window))->addWidget(view);
  window.resize(800, 600);
  window.show();
  WaitFor([&] { return window.isVisible(); });
  double ms = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
    db.setDatabaseName(QString::fromStdString(path));
    db.open();
    QElapsedTimer clock;
    FirstPaint paint(*view, clock);
    clock.start();
    QSqlTableModel model(nullptr, db);
    model.setTable("customers");
    model.select();
    view->setModel(&model);
    WaitFor([&] { return paint.ms >= 0; });
    ms = paint.ms;
    view->setModel(nullptr);
  }
  QSqlDatabase::removeDatabase("bench");
  return ms;
}

// The longest stall while the bar opens `source` (bound to a grid), and the time
// the open took.
struct OpenRun {
  double stall_ms;
  double total_ms;
};

OpenRun OursOpen(const std::string& connect, const char* source) {
  BarForm form(connect);
  StallMeter meter;
  QElapsedTimer clock;
  clock.start();
  form.bar->setRecordSource(source);
  form.bar->createModel("", form.view)->attachView(form.view);
  const double total = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  if (form.bar->bar().Recordset()->RecordCount() <= 0) throw std::runtime_error("nothing loaded");
  return {meter.LongestMs(), total};
}

// Today's open: the same Database, run on the calling thread.
double BlockingOpen(const std::string& connect, const char* source) {
  corvel::Database db;
  db.setConnect(connect);
  db.setFetchMetaData(true);
  QElapsedTimer clock;
  clock.start();
  ostrel::RecordsetPtr rs = db.OpenRecordset(source);
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The longest stall while the bar sends `changes` renamed rows through a server.
double OursRemoteSend(const std::string& server, int changes, int run) {
  qputenv("OSTREL_TOKEN", kToken);
  BarForm form("bench");
  form.bar->setServer(QString::fromStdString(server));
  form.bar->setRecordSource("customers");
  form.bar->createModel("", form.view)->attachView(form.view);
  ostrel::RecordsetPtr rs = form.bar->bar().Recordset();
  rs->MoveFirst();
  for (int i = 0; i < changes; ++i, rs->MoveNext())
    rs->Fields()["name"].setValue(
        ostrel::Variant("run " + std::to_string(run) + " " + std::to_string(i)));
  rs->MoveFirst();
  StallMeter meter;
  form.bar->bar().UpdateBatch();
  return meter.LongestMs();
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    char tmpl[] = "/tmp/ostrel-responsive-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    const std::string dir = tmpl;
    const std::string path1m = dir + "/1m.db", path4m = dir + "/4m.db", path10k = dir + "/10k.db";
    Fill(path1m, "customers", 1000000);
    Fill(path4m, "customers", 4000000);
    Fill(path10k, "customers", 10000);
    ostrel::test::ServerProcess server;
    const std::string config =
        "[server]\nport = 0\n[token bench]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
        "\n[source bench]\nconnect = sqlite:" + path10k + "\ntokens = bench\n";
    if (!server.Start(dir, config)) throw std::runtime_error(server.Error());

    std::vector<double> ours_paint, qt_paint, stall_open, stall_send, ours_total, blocking_total;
    for (int run = 0; run < kRuns; ++run) {
      ours_paint.push_back(OursFirstPaint("sqlite:" + path1m));
      qt_paint.push_back(QtFirstPaint(path1m));
      const OpenRun open = OursOpen("sqlite:" + path4m, "customers");
      stall_open.push_back(open.stall_ms);
      ours_total.push_back(open.total_ms);
      blocking_total.push_back(BlockingOpen("sqlite:" + path4m, "customers"));
      stall_send.push_back(OursRemoteSend(server.Url(), 10000, run));
      std::printf(
          "# run %d: first paint %.1f ms (Qt %.1f ms), 4M open %.0f ms (blocking %.0f "
          "ms, longest stall %.1f ms), 10k remote send longest stall %.1f ms\n",
          run, ours_paint.back(), qt_paint.back(), ours_total.back(), blocking_total.back(),
          stall_open.back(), stall_send.back());
      std::fflush(stdout);
    }
    server.Stop();
    std::filesystem::remove_all(dir);
    using ostrel::bench::MeasuredRatio;
    return ostrel::bench::RunAndReport(
        argc, argv, {},
        {MeasuredRatio{"first_paint_1m_vs_qt", Median(ours_paint) / Median(qt_paint), 2},
         MeasuredRatio{"ui_stall_4m_open", Median(stall_open) / kFrameMs, 3},
         MeasuredRatio{"ui_stall_remote_send_10k", Median(stall_send) / kFrameMs, 3},
         MeasuredRatio{"open_4m_vs_blocking", Median(ours_total) / Median(blocking_total), 1.1}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_responsive: %s\n", e.what());
    return 1;
  }
}
