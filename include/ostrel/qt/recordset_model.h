// A table model over a recordset, for a QTableView of a bar's default data member
// or of "Conflict" (or of any recordset set directly). Rows are the recordset's
// remaining rows by position and columns its fields; data() reads cells by
// position (ViewAt), so loading costs nothing per row and a million rows are as
// cheap as ten: the view asks only for what it shows.
//
// Rows: the recordset's remaining rows and, in their place, the rows deleted here
// and not yet sent (see ostrel/shown_rows.h). A deleted row shows struck through
// and grey, with "Deleted — not yet sent" as its tool tip and accessible
// description; it can be neither selected nor edited, and the view's keyboard and
// mouse pass over it, as the bar's navigation does. It leaves the grid once the
// server acknowledged the delete, and shows as before when the delete is reverted.
// So a delete reshapes the grid only when it is sent, once per batch.
//
// Roles: DisplayRole the cell's text as a bound line edit shows it (numbers,
// decimals, dates and times in the form of the default locale of when the model was
// last given a recordset, see value_format.h); EditRole the
// value itself for integers, doubles and booleans, else that text; booleans show as
// a check box (CheckStateRole) and numbers right-aligned. NULL shows "(null)" in
// grey through ForegroundRole, with an empty EditRole. A pending row (new or
// changed, not yet acknowledged by the server) gets a pale yellow BackgroundRole and
// a "*" in its row header; the row header of the current row shows a triangle.
// Column titles are the fields' display names ("credit_limit" reads "Credit
// limit"); setHeaderData gives a column a title of the host's own.
//
// Current row: the model follows the recordset (currentRowChanged after every
// move) and attachView() makes a view follow it and the bar follow the view: when
// the user picks another row the model first commits the bar's pending editors
// (BindingSet::CommitPending) and then moves the recordset there; if that cannot
// be done the view goes back to the recordset's row. The row headers of views
// given to attachView are repainted directly after a change; other views are told
// through headerDataChanged for every row, which costs them a pass over all rows.
//
// As a data consumer the model binds itself to `data_member` of `container` on
// construction and unbinds when destroyed.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrel/platform/container.h"
#include "ostrel/qt/qt_container.h"
#include "ostrel/recordset.h"

class QHeaderView;
class QTableView;

namespace ostrel::qt {

class CellFormat;

class RecordsetModel : public QAbstractTableModel,
                       public platform::DataConsumer,
                       public RecordsetListener {
  Q_OBJECT
 public:
  explicit RecordsetModel(QObject* parent = nullptr);
  RecordsetModel(QtContainer* container, std::string data_member, QObject* parent = nullptr);
  ~RecordsetModel() override;

  const RecordsetPtr& recordset() const { return rs_; }
  void setRecordset(const RecordsetPtr& recordset);
  // 0-based row of the recordset's current row; -1 at BOF/EOF or with none.
  int currentRow() const;
  // Whether `row` is a row deleted here and not yet sent.
  bool isDeleted(int row) const;
  // The tool tip of a deleted row.
  static QString DeletedHint();
  // Commits the bar's pending editors, then moves the recordset to `row`. False
  // when the editors or the move refused.
  bool moveTo(int row);
  // Makes `view` show this model and keeps its current row and the recordset's in
  // step (see above).
  void attachView(QTableView* view);

  // Without the generic range check's two virtual calls: grids ask for many cells.
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::DisplayRole) override;

  void TakeRecordset(const RecordsetPtr& recordset) override { setRecordset(recordset); }
  void WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t&, Recordset*) override;
  void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override;
  void FieldChangeComplete(std::size_t field, Recordset*) override;
  void RecordChangeComplete(EventReasonEnum, Recordset*) override;
  void PendingChanged(Recordset*) override;

 signals:
  void currentRowChanged(int row);

 private:
  void SyncRows();
  void RemoveGoneRows(int rows);
  static QVariant DeletedRowData(int role);
  void ScheduleRefresh();
  void RefreshRowHeaders();
  bool IsPending(int row) const;

  QPointer<QtContainer> container_;
  RecordsetPtr rs_;
  Recordset::ConnectionId connection_ = 0;
  int rows_ = 0;  // row count the view knows of
  int columns_ = 0;
  std::set<std::uint64_t> leaving_;  // ids of rows shown that may go: deleted, or being dropped
  bool refresh_posted_ = false;
  int last_current_ = -1;
  bool syncing_ = false;           // the view is being moved to the recordset's row
  std::map<int, QString> titles_;  // column titles the host set
  std::vector<QPointer<QHeaderView>> row_headers_;  // of the views attachView was given
  // The cells' text in the default locale as it was when the model was last
  // given a recordset; made with it.
  std::unique_ptr<CellFormat> format_;
};

// A field name as people read it: "credit_limit" is "Credit limit".
QString DisplayName(const std::string& column_name);

}  // namespace ostrel::qt
