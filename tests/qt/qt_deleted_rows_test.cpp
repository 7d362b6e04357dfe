// Deleted rows in the bar's grid over a real SQLite file, in both update types: a
// delete keeps its row in the grid, marked, while the bar moves on to a remaining
// row; the row leaves once the server took the delete, and comes back plain when
// the delete is reverted after the server refused it. Also the screenshot.
#include <gtest/gtest.h>

#include <QFont>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

// The bar, a bound name editor and the grid of the bar's rows.
class GridForm : public QWidget {
 public:
  GridForm(const test::SqliteFile& file, int update_type) {
    auto* layout = new QVBoxLayout(this);
    bar = new OstrelWidget(this);
    file.Open(bar);
    bar->setUpdateType(update_type);
    layout->addWidget(bar);
    name = new QLineEdit(this);
    layout->addWidget(name);
    grid = new QTableView(this);
    layout->addWidget(grid, 1);
    bar->bind(name, "name");
    model = bar->createModel({}, this);
    model->attachView(grid);
    resize(420, 260);
    show();
    activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(this));
  }
  // Deletes the row of `id` with the toolbar's Delete button.
  void Delete(int id) {
    Recordset& rs = *bar->bar().Recordset();
    for (rs.MoveFirst(); rs.Fields()["id"].Value() != Variant(id); rs.MoveNext()) {
    }
    QWidget* button = bar->toolbar().widget()->widgetForAction(bar->toolbar().action("Delete"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(5);  // the model's refresh, and the send of UpdateTypeCurrent
  }
  QStringList Column(int col, int role = Qt::DisplayRole) const {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
      out << model->data(model->index(r, col), role).toString();
    return out;
  }
  QList<bool> Deleted() const {
    QList<bool> out;
    for (int r = 0; r < model->rowCount(); ++r)
      out << model->isDeleted(r);
    return out;
  }
  int ViewRow() const { return grid->selectionModel()->currentIndex().row(); }

  OstrelWidget* bar;
  QLineEdit* name;
  QTableView* grid;
  RecordsetModel* model;
};

class DeletedRows : public ::testing::TestWithParam<int> {};

TEST_P(DeletedRows, StayMarkedUntilTheServerTookTheDelete) {
  const bool current = GetParam() == UpdateTypeCurrent;
  test::SqliteFile file(4);
  GridForm form(file, GetParam());
  form.Delete(2);
  EXPECT_EQ(form.name->text(), "item 3") << "the bar is on the next remaining row";
  if (current) {  // sent at once: gone from the grid as from the disk
    EXPECT_EQ(file.Names(), (QStringList{"item 1", "item 3", "item 4"}));
    EXPECT_EQ(form.Column(1), (QStringList{"item 1", "item 3", "item 4"}));
    EXPECT_EQ(form.ViewRow(), 1);
    return;
  }
  EXPECT_EQ(form.Column(1), (QStringList{"item 1", "item 2", "item 3", "item 4"}));
  EXPECT_EQ(form.Deleted(), (QList<bool>{false, true, false, false}));
  EXPECT_TRUE(form.model->data(form.model->index(1, 1), Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_EQ(form.ViewRow(), 2);
  form.grid->setFocus();
  QTest::keyClick(form.grid, Qt::Key_Up);  // the grid passes over it as the bar does
  EXPECT_EQ(form.name->text(), "item 1");
  EXPECT_EQ(form.ViewRow(), 0);
  test::SaveScreenshot(&form, "grid_deleted_row");

  form.bar->UpdateBatch();
  QTest::qWait(5);
  EXPECT_EQ(file.Names(), (QStringList{"item 1", "item 3", "item 4"}));
  EXPECT_EQ(form.Column(1), (QStringList{"item 1", "item 3", "item 4"}));
  EXPECT_EQ(form.Deleted(), (QList<bool>{false, false, false}));
  EXPECT_EQ(form.ViewRow(), 0);
  EXPECT_EQ(form.name->text(), "item 1");
}

TEST_P(DeletedRows, ARefusedDeleteStaysMarkedAndIsPlainAgainOnceReverted) {
  test::SqliteFile file(3);
  GridForm form(file, GetParam());
  file.Exec("UPDATE items SET name = 'theirs' WHERE id = 2");  // the delete conflicts
  test::ModalWatcher watcher(test::PressEscape);               // the bar tells of the conflict
  form.Delete(2);
  if (GetParam() == UpdateTypeBatch) form.bar->UpdateBatch();
  QTest::qWait(5);
  EXPECT_GE(watcher.seen(), 1);
  EXPECT_EQ(file.Names(), (QStringList{"item 1", "theirs", "item 3"}));
  EXPECT_EQ(form.Deleted(), (QList<bool>{false, true, false}));
  EXPECT_EQ(form.Column(1, Qt::ToolTipRole)[1], RecordsetModel::DeletedHint());

  form.bar->bar().RevertChange(form.bar->bar().PendingChanges().at(0).bookmark);
  QTest::qWait(5);
  EXPECT_EQ(form.Deleted(), (QList<bool>{false, false, false}));
  EXPECT_FALSE(form.model->data(form.model->index(1, 1), Qt::FontRole).isValid());
  EXPECT_TRUE(form.model->moveTo(1));
  EXPECT_EQ(form.name->text(), "item 2");
  EXPECT_EQ(form.bar->bar().Recordset()->RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(UpdateTypes, DeletedRows,
                         ::testing::Values(UpdateTypeBatch, UpdateTypeCurrent),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == UpdateTypeBatch ? "Batch" : "Current";
                         });

}  // namespace
}  // namespace ostrel::qt
