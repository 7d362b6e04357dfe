// The table model over a recordset: cells by position, NULL and pending marks, rows
// added and dropped, deleted rows marked in place until sent, the current row in
// step between view and recordset, and a million rows.
#include <gtest/gtest.h>

#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "ostrel/qt/binding_set.h"
#include "ostrel/qt/recordset_model.h"
#include "qt_binding_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

class RecordsetModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container.setDataSource(&source);
    model = std::make_unique<RecordsetModel>(&container, "");
    model->attachView(&view);
    view.resize(500, 300);
  }
  QString Cell(int row, int col, int role = Qt::DisplayRole) {
    return model->data(model->index(row, col), role).toString();
  }
  QString RowHeader(int row) { return model->headerData(row, Qt::Vertical).toString(); }
  int ViewRow() { return view.selectionModel()->currentIndex().row(); }

  RecordsetPtr rs = test::MakeItems(5);
  test::FixedSource source{rs};
  QWidget form;
  QtContainer container{&form};
  QTableView view;
  std::unique_ptr<RecordsetModel> model;  // made once the source is set
};

TEST_F(RecordsetModelTest, CellsByPositionWithNullShownGrey) {
  EXPECT_EQ(model->rowCount(), 5);
  EXPECT_EQ(model->columnCount(), 7);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(Cell(0, 1), "item 1");
  EXPECT_EQ(Cell(4, 2), "50");
  EXPECT_EQ(Cell(1, 1), "(null)");
  EXPECT_FALSE(model->data(model->index(1, 1), Qt::EditRole).isValid());
  EXPECT_EQ(model->data(model->index(1, 1), Qt::ForegroundRole).value<QBrush>().color(),
            QColor(Qt::gray));
  EXPECT_FALSE(model->data(model->index(0, 1), Qt::ForegroundRole).isValid());
}

TEST_F(RecordsetModelTest, PendingRowsAreMarkedUntilAccepted) {
  EXPECT_EQ(RowHeader(0), QStringLiteral("\u25B6 1"));
  rs->setValue(1, Variant("changed"));
  EXPECT_EQ(Cell(0, 1), "changed");
  EXPECT_EQ(RowHeader(0), QStringLiteral("\u25B6 1*"));
  EXPECT_TRUE(model->data(model->index(0, 3), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model->data(model->index(1, 3), Qt::BackgroundRole).isValid());
  rs->MoveNext();
  EXPECT_EQ(RowHeader(0), "1*");
  EXPECT_EQ(RowHeader(1), QStringLiteral("\u25B6 2"));
  rs->AcceptAllChanges();
  EXPECT_EQ(RowHeader(0), "1");
  EXPECT_FALSE(model->data(model->index(0, 3), Qt::BackgroundRole).isValid());
}

TEST_F(RecordsetModelTest, ViewAndRecordsetFollowEachOther) {
  EXPECT_EQ(ViewRow(), 0);
  rs->MoveLast();
  EXPECT_EQ(ViewRow(), 4);
  view.selectionModel()->setCurrentIndex(model->index(2, 1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(rs->AbsolutePosition(), 3);
  EXPECT_EQ(model->currentRow(), 2);
}

TEST_F(RecordsetModelTest, PendingEditorTextIsCommittedBeforeTheViewMovesTheBar) {
  BindingSet set(&container);
  QLineEdit name(&form);
  set.bind(&name, "name");
  name.setText("typed");
  emit name.textEdited("typed");
  view.selectionModel()->setCurrentIndex(model->index(3, 0), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(rs->AbsolutePosition(), 4);
  EXPECT_EQ(Cell(0, 1), "typed");
  EXPECT_EQ(name.text(), "item 4");
}

TEST_F(RecordsetModelTest, AddedAndDroppedRowsReachTheView) {
  rs->AddNew();
  EXPECT_EQ(model->rowCount(), 6);
  EXPECT_EQ(ViewRow(), 5);
  EXPECT_EQ(RowHeader(5), QStringLiteral("\u25B6 6*"));
  rs->CancelUpdate();
  EXPECT_EQ(model->rowCount(), 5);
  rs->AddNew();
  rs->Fields()["name"].setValue(Variant("new"));
  rs->Update();
  rs->Delete();  // a row the server never had goes at once
  QTest::qWait(1);
  EXPECT_EQ(model->rowCount(), 5);
  EXPECT_EQ(ViewRow(), 4);
}

// A delete not yet sent keeps its row where it was, marked, out of the bar's and
// the view's reach; the row goes once the delete is acknowledged, and is plain
// again when the delete is thrown away.
TEST_F(RecordsetModelTest, ADeletedRowStaysMarkedUntilSentAndIsPassedOver) {
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  rs->setAbsolutePosition(3);
  rs->Delete();
  QTest::qWait(1);
  ASSERT_EQ(model->rowCount(), 5);
  EXPECT_TRUE(model->isDeleted(2));
  EXPECT_EQ(Cell(2, 1), "item 3");
  EXPECT_TRUE(model->data(model->index(2, 1), Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_FALSE(model->data(model->index(3, 1), Qt::FontRole).isValid());
  EXPECT_EQ(Cell(2, 1, Qt::ToolTipRole), RecordsetModel::DeletedHint());
  EXPECT_EQ(Cell(2, 1, Qt::AccessibleDescriptionRole), RecordsetModel::DeletedHint());
  EXPECT_FALSE(model->flags(model->index(2, 1)) & (Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  EXPECT_TRUE(model->flags(model->index(3, 1)) & Qt::ItemIsSelectable);
  EXPECT_EQ(RowHeader(2), "3*");
  EXPECT_EQ(RowHeader(3), QStringLiteral("\u25B6 4"));
  EXPECT_EQ(model->currentRow(), 3);  // the next remaining row, as the bar has it
  EXPECT_EQ(rs->AbsolutePosition(), 3);
  EXPECT_EQ(ViewRow(), 3);

  QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                    view.visualRect(model->index(2, 1)).center());
  EXPECT_FALSE(model->moveTo(2));
  EXPECT_EQ(rs->Fields()["name"].Value(), Variant("item 4"));
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_Up);  // over the deleted row to the one before it
  EXPECT_EQ(ViewRow(), 1);
  EXPECT_EQ(rs->Fields()["id"].Value(), Variant(2));

  rs->CancelBatch();
  QTest::qWait(1);
  EXPECT_FALSE(model->isDeleted(2));
  EXPECT_FALSE(model->data(model->index(2, 1), Qt::FontRole).isValid());
  EXPECT_TRUE(model->flags(model->index(2, 1)) & Qt::ItemIsSelectable);
  EXPECT_TRUE(model->moveTo(2));
  EXPECT_EQ(rs->Fields()["id"].Value(), Variant(3));
}

// Acknowledged deletes leave the view from where they stood, so that what the
// view holds on to (its current row, a selection, an open editor) stays on its row.
TEST_F(RecordsetModelTest, AcknowledgedDeletesLeaveFromWhereTheyStood) {
  for (int position : {4, 2, 1}) {  // ids 1, 2 and 4: two neighbours and one apart
    rs->setAbsolutePosition(position);
    rs->Delete();
  }
  QTest::qWait(1);
  QPersistentModelIndex third(model->index(2, 1)), fifth(model->index(4, 1));
  EXPECT_EQ(third.data().toString(), "item 3");
  rs->AcceptAllChanges();
  QTest::qWait(1);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(Cell(0, 1), "item 3");
  EXPECT_EQ(Cell(1, 1), "item 5");
  EXPECT_EQ(third.row(), 0);
  EXPECT_EQ(fifth.row(), 1);
  EXPECT_FALSE(model->isDeleted(0));
  EXPECT_EQ(ViewRow(), model->currentRow());
}

TEST(RecordsetModelScale, AMillionRowsShowAndNavigate) {
  RecordsetModel model;
  model.setRecordset(test::MakeItems(1'000'000));
  QTableView view;
  view.resize(600, 400);
  model.attachView(&view);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(model.rowCount(), 1'000'000);
  model.recordset()->MoveLast();
  QTest::qWait(1);
  EXPECT_EQ(view.selectionModel()->currentIndex().row(), 999'999);
  EXPECT_EQ(view.rowAt(view.viewport()->height() - 2) >= 999'990, true);
  EXPECT_EQ(model.data(model.index(999'999, 1)).toString(), "item 1000000");
}

}  // namespace
}  // namespace ostrel::qt
