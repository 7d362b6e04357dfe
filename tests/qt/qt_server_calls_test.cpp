// The bar's server calls on Qt: a long open runs while the event loop keeps
// turning, shows its progress over the bar after a short delay, refuses clicks on
// the bar meanwhile, and its Cancel button stops it leaving the records shown
// before.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

constexpr int kBigRows = 1000000;

class BusyForm : public QWidget {
 public:
  explicit BusyForm(const test::SqliteFile& file) {
    file.Exec(QStringLiteral("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)"));
    file.Exec(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < %1) INSERT INTO big SELECT x, 'big ' || x, x FROM c")
                  .arg(kBigRows));
    auto* layout = new QVBoxLayout(this);
    bar = new OstrelWidget(this);
    file.Open(bar);
    bar->serverCalls().setProgressDelay(50);
    layout->addWidget(bar);
    name = new QLineEdit(this);
    layout->addWidget(name);
    grid = new QTableView(this);
    layout->addWidget(grid);
    bar->bind(name, "name");
    bar->createModel("", grid)->attachView(grid);
    resize(420, 260);
    show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
  }
  QWidget* Button(const char* key) {
    return bar->toolbar().widget()->widgetForAction(bar->toolbar().action(key));
  }
  // Runs `during` from the event loop once the panel shows, while the bar reopens big.
  void ReopenBig(const std::function<void(CallProgressPanel&)>& during) {
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      CallProgressPanel* panel = bar->serverCalls().panel();
      if (ran || !panel || !panel->isVisible()) return;
      ran = true;
      during(*panel);
    });
    poll.start(20);
    bar->setRecordSource("big");
    bar->RefreshData();
    EXPECT_TRUE(ran) << "the open ended before its progress showed";
  }

  OstrelWidget* bar;
  QLineEdit* name;
  QTableView* grid;
};

// The grid shows the first rows of the open while the rest comes; the bar's own
// recordset stays the complete one of before until the open has finished.
TEST(QtServerCalls, TheGridShowsTheFirstRowsWhileTheRestComes) {
  test::SqliteFile file(3);
  BusyForm form(file);
  RecordsetPtr before = form.bar->bar().Recordset();
  int preview_rows = 0;
  QString first_name;
  form.ReopenBig([&](CallProgressPanel&) {
    test::WaitFor([&] { return form.grid->model()->rowCount() > 3; });
    preview_rows = form.grid->model()->rowCount();
    first_name = form.grid->model()->index(0, 1).data().toString();
    EXPECT_EQ(form.bar->bar().Recordset(), before);
    test::SaveScreenshot(&form, "grid_first_rows");
  });
  EXPECT_GE(preview_rows, 1024);
  EXPECT_LT(preview_rows, kBigRows);
  EXPECT_EQ(first_name, "big 1");
  EXPECT_EQ(form.grid->model()->rowCount(), kBigRows);
}

TEST(QtServerCalls, ALongOpenShowsProgressKeepsPaintingAndRefusesClicks) {
  test::SqliteFile file(3);
  BusyForm form(file);
  RecordsetPtr before = form.bar->bar().Recordset();
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  QString shown;
  form.ReopenBig([&](CallProgressPanel& panel) {
    QTest::qWait(150);  // rows come in meanwhile
    shown = panel.findChild<QLabel*>("callProgressText")->toolTip();
    if (shown.isEmpty()) shown = panel.toolTip();
    EXPECT_TRUE(panel.cancelButton()->isVisible());
    test::SaveScreenshot(&form, "bar_progress");
    QTest::mouseClick(form.Button("Next"), Qt::LeftButton);
    QTest::keyClicks(form.name, "typed while busy");
    EXPECT_EQ(before->AbsolutePosition(), 1) << "a click reached the bar while busy";
  });
  EXPECT_GT(ticks, 10) << "the event loop stood still";
  EXPECT_TRUE(shown.startsWith("Opening big: ")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(" rows\u2026")) << shown.toStdString();
  EXPECT_EQ(form.bar->bar().Recordset()->RecordCount(), kBigRows);
  EXPECT_FALSE(form.bar->serverCalls().panel()->isVisible());
  EXPECT_EQ(file.Names().front(), "item 1");
}

TEST(QtServerCalls, CancelStopsTheOpenAndKeepsTheRecordsShownBefore) {
  test::SqliteFile file(3);
  BusyForm form(file);
  RecordsetPtr before = form.bar->bar().Recordset();
  form.ReopenBig(
      [&](CallProgressPanel& panel) { QTest::mouseClick(panel.cancelButton(), Qt::LeftButton); });
  EXPECT_EQ(form.bar->bar().Recordset(), before);
  EXPECT_EQ(form.name->text(), "item 1");
  EXPECT_EQ(form.grid->model()->rowCount(), 3) << "the grid is back on the records of before";
  EXPECT_FALSE(form.bar->serverCalls().Busy());
  test::SaveScreenshot(&form, "bar_after_cancel");
}

}  // namespace
}  // namespace ostrel::qt
