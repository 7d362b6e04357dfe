// The Qt front end side by side with Qt's SQL widgets, both over one SQLite file of
// 100,000 rows (id and five data columns: three text, an integer, a real):
//   bar_next_vs_mapper  OstrelWidget's Next (toolbar command, button refresh, five
//                       bound QLineEdits) vs QDataWidgetMapper::toNext over a
//                       QSqlTableModel with five QLineEdits; widgets not shown.
//   grid_data_vs_qt     RecordsetModel::data() for every cell vs
//                       QSqlTableModel::data(), both with all rows fetched.
//   grid_text_vs_qt_delegate
//                       the same read of every cell vs QSqlTableModel::data() with
//                       each value turned into the text a view shows by its
//                       delegate (QStyledItemDelegate::displayText in the locale):
//                       our DisplayRole is already that text, Qt's is the value.
//   grid_data_vs_text_floor, grid_text_floor_vs_qt
//                       the same read of every cell vs the least any model whose
//                       DisplayRole is the cell's text spends: that text, made
//                       beforehand as UTF-8, turned into a QString in the QVariant
//                       handed out, and freed by the caller; and that least
//                       against QSqlTableModel::data(), which hands out the values
//                       it keeps.
//   grid_data_after_delete_vs_before
//                       the same read of every cell once a row was deleted (the
//                       delete pending) vs before any delete.
//   delete_in_grid_1m_vs_10k
//                       one Delete in a recordset of 1,000,000 rows shown in a
//                       QTableView (attached as grids are, following the current
//                       row), the view's refresh and repaint included, vs the same
//                       in a recordset of 10,000 rows. The deleted rows stay in the
//                       grid, marked, as deletes not yet sent do.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDataWidgetMapper>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "ostrel/recordset_internal.h"
#include "ratio_report.h"

namespace {

constexpr int kRows = 100'000;
constexpr int kFields = 5;
const char* const kFieldNames[kFields] = {"a", "b", "c", "d", "e"};

// The SQLite file, written once per run.
class Data {
 public:
  static Data& Get() {
    static Data data;
    return data;
  }
  QString path() const { return dir_.filePath("bench.db"); }
  QSqlDatabase qt() const { return QSqlDatabase::database("bench"); }

 private:
  Data() {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
    db.setDatabaseName(path());
    db.open();
    QSqlQuery q(db);
    q.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c INTEGER, d TEXT, e REAL)");
    db.transaction();
    q.prepare("INSERT INTO t (a, b, c, d, e) VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
      q.addBindValue(QStringLiteral("first %1").arg(i));
      q.addBindValue(QStringLiteral("second value %1").arg(i * 7));
      q.addBindValue(i * 3);
      q.addBindValue(QStringLiteral("street %1, town").arg(i % 977));
      q.addBindValue(i * 0.25);
      q.exec();
    }
    db.commit();
  }
  QTemporaryDir dir_;
};

// The bar over the file with five bound, hidden line edits.
struct BarForm {
  BarForm() {
    bar.setConnect("sqlite:" + Data::Get().path());
    bar.setFetchMetaData(true);
    bar.setRecordSource("t");
    for (int i = 0; i < kFields; ++i) {
      edits.push_back(std::make_unique<QLineEdit>());
      bar.bind(edits.back().get(), kFieldNames[i]);
    }
  }
  ostrel::OstrelWidget bar;
  std::vector<std::unique_ptr<QLineEdit>> edits;
};

void BM_BarNext(benchmark::State& state) {
  BarForm form;
  QAction* next = form.bar.toolbar().action("Next");
  QAction* first = form.bar.toolbar().action("First");
  for (auto _ : state) {
    if (next->isEnabled()) {
      next->trigger();
    } else {
      first->trigger();  // the last row: start again
    }
  }
  benchmark::DoNotOptimize(form.edits[0]->text());
}

std::unique_ptr<QSqlTableModel> QtModel() {
  auto model = std::make_unique<QSqlTableModel>(nullptr, Data::Get().qt());
  model->setTable("t");
  model->setEditStrategy(QSqlTableModel::OnManualSubmit);
  model->select();
  while (model->canFetchMore())
    model->fetchMore();
  return model;
}

void BM_MapperNext(benchmark::State& state) {
  std::unique_ptr<QSqlTableModel> model = QtModel();
  QDataWidgetMapper mapper;
  mapper.setModel(model.get());
  std::vector<std::unique_ptr<QLineEdit>> edits;
  for (int i = 0; i < kFields; ++i) {
    edits.push_back(std::make_unique<QLineEdit>());
    mapper.addMapping(edits.back().get(), i + 1);
  }
  mapper.toFirst();
  const int last = model->rowCount() - 1;
  for (auto _ : state) {
    if (mapper.currentIndex() < last) {
      mapper.toNext();
    } else {
      mapper.toFirst();
    }
  }
  benchmark::DoNotOptimize(edits[0]->text());
}

template <class Model>
void ReadAllCells(benchmark::State& state, Model& model) {
  const int rows = model.rowCount(), cols = model.columnCount();
  for (auto _ : state) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        benchmark::DoNotOptimize(model.data(model.index(r, c)));
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
}

void BM_GridData(benchmark::State& state) {
  BarForm form;  // the bar's own recordset, as a grid beside the editors sees it
  ostrel::qt::RecordsetModel model;
  model.setRecordset(form.bar.bar().Recordset());
  ReadAllCells(state, model);
}

void BM_GridTextFloor(benchmark::State& state) {
  BarForm form;
  ostrel::qt::RecordsetModel model;
  model.setRecordset(form.bar.bar().Recordset());
  std::vector<std::string> texts;
  for (int r = 0; r < model.rowCount(); ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      texts.push_back(model.data(model.index(r, c)).toString().toStdString());
  for (auto _ : state) {
    for (const std::string& text : texts) {
      QVariant cell{QString()};
      cell.setValue(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      benchmark::DoNotOptimize(cell);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}

void BM_GridDataAfterDelete(benchmark::State& state) {
  BarForm form;
  ostrel::RecordsetPtr rs = form.bar.bar().Recordset();
  rs->setAbsolutePosition(kRows / 2);
  rs->Delete();  // pending: the batch is not sent
  rs->MoveFirst();
  ostrel::qt::RecordsetModel model;
  model.setRecordset(rs);
  ReadAllCells(state, model);
}

// A recordset of `rows` rows without a server, as a grid's data source.
ostrel::RecordsetPtr MemoryRecordset(int rows) {
  const auto column = [](const char* name, ostrel::DataType type) {
    ostrel::ColumnInfo c;
    c.name = name;
    c.type = type;
    return c;
  };
  std::vector<ostrel::ColumnInfo> cols = {column("id", ostrel::DataType::kInteger)};
  for (const char* name : kFieldNames)
    cols.push_back(column(name, ostrel::DataType::kText));
  auto rs = std::make_shared<ostrel::Recordset>(cols);
  ostrel::RecordsetInternal::Reserve(*rs, static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, r + 1);
    for (std::size_t c = 1; c <= kFields; ++c)
      ostrel::RecordsetInternal::AppendText(*rs, c,
                                            "value " + std::to_string(r * 7 + static_cast<int>(c)));
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

// Each iteration deletes a row in the middle of what the view shows and lets the
// view refresh and repaint.
void DeleteInGrid(benchmark::State& state, int rows) {
  ostrel::RecordsetPtr rs = MemoryRecordset(rows);
  ostrel::qt::RecordsetModel model;
  model.setRecordset(rs);
  QTableView view;
  model.attachView(&view);
  view.resize(800, 600);
  view.show();
  QApplication::processEvents();
  for (auto _ : state) {
    rs->setAbsolutePosition(rs->RecordCount() / 2);
    rs->Delete();
    QApplication::processEvents();
  }
}

void BM_DeleteInGrid1M(benchmark::State& state) {
  DeleteInGrid(state, 1'000'000);
}

void BM_DeleteInGrid10k(benchmark::State& state) {
  DeleteInGrid(state, 10'000);
}

void BM_QtGridData(benchmark::State& state) {
  std::unique_ptr<QSqlTableModel> model = QtModel();
  ReadAllCells(state, *model);
}

void BM_QtGridText(benchmark::State& state) {
  std::unique_ptr<QSqlTableModel> model = QtModel();
  const QStyledItemDelegate delegate;
  const QLocale locale;
  const int rows = model->rowCount(), cols = model->columnCount();
  for (auto _ : state) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        benchmark::DoNotOptimize(delegate.displayText(model->data(model->index(r, c)), locale));
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
}

BENCHMARK(BM_BarNext);
BENCHMARK(BM_MapperNext);
BENCHMARK(BM_GridData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtGridData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtGridText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridTextFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridDataAfterDelete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteInGrid1M)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_DeleteInGrid10k)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  using ostrel::bench::Comparison;
  return ostrel::bench::RunAndReport(
      argc, argv,
      {Comparison{"bar_next_vs_mapper", "BM_BarNext", "BM_MapperNext", 1.0},
       Comparison{"grid_data_vs_qt", "BM_GridData", "BM_QtGridData", 0.2},
       Comparison{"grid_text_vs_qt_delegate", "BM_GridData", "BM_QtGridText", 1.0},
       Comparison{"grid_data_vs_text_floor", "BM_GridData", "BM_GridTextFloor", 2.0},
       Comparison{"grid_text_floor_vs_qt", "BM_GridTextFloor", "BM_QtGridData", 0.2},
       Comparison{"grid_data_after_delete_vs_before", "BM_GridDataAfterDelete", "BM_GridData", 1.2},
       Comparison{"delete_in_grid_1m_vs_10k", "BM_DeleteInGrid1M", "BM_DeleteInGrid10k", 1.5}},
      {});
}
