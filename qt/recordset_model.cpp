// RecordsetModel: cells by position, pending marks and the current row.
#include "ostrel/qt/recordset_model.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include "editor_bindings.h"
#include "event_guard.h"
#include "ostrel/qt/binding_set.h"
#include "ostrel/shown_rows.h"
#include "value_format.h"

namespace ostrel::qt {

namespace {

// A variant that takes the text over; QVariant(const QString&) would share it,
// which costs an atomic increment and decrement per cell read.
QVariant TextVariant(QString text) {
  QVariant v{QString()};  // sharing a null string costs nothing
  v.setValue(std::move(text));
  return v;
}

// Shown as the bound editors show it; edited (and sorted by a proxy) as the value
// itself for numbers and booleans. A boolean shows as a check box.
QVariant CellData(const CellView& cell, const ColumnInfo& column, int role,
                  const CellFormat& format) {
  if (cell.type == DataType::kNull)
    return role == Qt::DisplayRole ? QVariant(NullText()) : QVariant();
  if (role == Qt::DisplayRole)
    return cell.type == DataType::kBoolean ? QVariant() : TextVariant(format.Text(cell, column));
  switch (cell.type) {
    case DataType::kInteger:
      return QVariant(static_cast<qlonglong>(cell.i));
    case DataType::kDouble:
      return QVariant(cell.d);
    case DataType::kBoolean:
      return QVariant(cell.b);
    default:
      return TextVariant(format.Text(cell, column));
  }
}

}  // namespace

RecordsetModel::RecordsetModel(QObject* parent) : QAbstractTableModel(parent) {}

RecordsetModel::RecordsetModel(QtContainer* container, std::string data_member, QObject* parent)
    : QAbstractTableModel(parent), container_(container) {
  if (container_) container_->Bind(this, data_member);
}

RecordsetModel::~RecordsetModel() {
  if (container_) container_->Unbind(this);
  if (rs_) rs_->Unadvise(connection_);
}

void RecordsetModel::setRecordset(const RecordsetPtr& recordset) {
  if (recordset == rs_) return;
  beginResetModel();
  if (rs_) rs_->Unadvise(connection_);
  rs_ = recordset;
  format_ = std::make_unique<CellFormat>();
  connection_ = rs_ ? rs_->Advise(this) : 0;
  rows_ = rs_ ? static_cast<int>(ShownRows::Count(*rs_)) : 0;
  columns_ = rs_ ? static_cast<int>(rs_->Columns().size()) : 0;
  leaving_.clear();
  if (rs_)
    for (std::uint64_t id : ShownRows::DeletedIds(*rs_))
      leaving_.insert(id);
  endResetModel();
  last_current_ = currentRow();
  emit currentRowChanged(last_current_);
}

int RecordsetModel::currentRow() const {
  return rs_ ? static_cast<int>(ShownRows::Current(*rs_)) : -1;
}

bool RecordsetModel::isDeleted(int row) const {
  return rs_ && row >= 0 && row < rows_ && ShownRows::IsDeletedAt(*rs_, row);
}

QModelIndex RecordsetModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || row >= rows_ || column >= columns_ || parent.isValid())
    return QModelIndex();
  return createIndex(row, column);
}

int RecordsetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int RecordsetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

bool RecordsetModel::IsPending(int row) const {
  return ShownRows::StatusAt(*rs_, row) & (adRecNew | adRecModified | adRecDeleted);
}

QString RecordsetModel::DeletedHint() {
  return tr("Deleted — not yet sent");
}

Qt::ItemFlags RecordsetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  try {
    // A deleted row is neither the bar's row nor a cell to act on: the view skips it.
    if (isDeleted(index.row())) return Qt::ItemNeverHasChildren;
  } catch (const Error&) {
    return Qt::NoItemFlags;  // a row that went away since the view asked
  }
  return QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
}

// How a deleted row looks: struck through and grey, with the hint as tool tip and
// as what assistive tools read out.
QVariant RecordsetModel::DeletedRowData(int role) {
  switch (role) {
    case Qt::FontRole: {
      QFont font;
      font.setStrikeOut(true);
      return font;
    }
    case Qt::ForegroundRole:
      return QBrush(QColor(0x80, 0x80, 0x80));
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      return DeletedHint();
    default:
      return QVariant();
  }
}

QVariant RecordsetModel::data(const QModelIndex& index, int role) const {
  if (!rs_ || !index.isValid() || index.row() >= rows_) return QVariant();
  try {
    const auto col = static_cast<std::size_t>(index.column());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return CellData(ShownRows::ViewAt(*rs_, index.row(), col), rs_->Columns()[col], role,
                        *format_);
      case Qt::FontRole:
      case Qt::ToolTipRole:
      case Qt::AccessibleDescriptionRole:
        return isDeleted(index.row()) ? DeletedRowData(role) : QVariant();
      case Qt::CheckStateRole: {
        CellView cell = ShownRows::ViewAt(*rs_, index.row(), col);
        if (cell.type != DataType::kBoolean) return QVariant();
        return cell.b ? Qt::Checked : Qt::Unchecked;
      }
      case Qt::TextAlignmentRole:
        if (!IsNumber(KindOf(rs_->Columns()[col]))) return QVariant();
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      case Qt::ForegroundRole:
        if (isDeleted(index.row())) return DeletedRowData(role);
        if (ShownRows::ViewAt(*rs_, index.row(), col).type == DataType::kNull)
          return QBrush(Qt::gray);
        return QVariant();
      case Qt::BackgroundRole:
        if (!IsPending(index.row()) || isDeleted(index.row())) return QVariant();
        return QBrush(QColor(0xff, 0xf3, 0xc4));
      default:
        return QVariant();
    }
  } catch (const Error&) {
    return QVariant();  // a row that went away since the view asked
  }
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!rs_) return QVariant();
  if (orientation == Qt::Vertical && role != Qt::DisplayRole) {
    try {
      return isDeleted(section) ? DeletedRowData(role) : QVariant();
    } catch (const Error&) {
      return QVariant();
    }
  }
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section >= columnCount()) return QVariant();
    auto title = titles_.find(section);
    return title != titles_.end() ? title->second : DisplayName(rs_->Columns()[section].name);
  }
  if (section >= rows_) return QVariant();
  QString text = QString::number(section + 1);
  try {
    if (IsPending(section)) text += QLatin1Char('*');
  } catch (const Error&) {
    text += QLatin1Char('?');  // a row that went away since the view asked
  }
  if (section == currentRow()) text = QStringLiteral("\u25B6 ") + text;
  return text;
}

bool RecordsetModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                   int role) {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0) return false;
  titles_[section] = value.toString();
  emit headerDataChanged(Qt::Horizontal, section, section);
  return true;
}

QString DisplayName(const std::string& column_name) {
  QString name = QString::fromStdString(column_name).replace(QLatin1Char('_'), QLatin1Char(' '));
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

// Rows that left since the view last knew: the model's rows that may leave and
// are now gone, removed from the view where they stood; any others (a new row
// dropped by a revert) from the end, the data of all rows being refreshed after.
void RecordsetModel::RemoveGoneRows(int rows) {
  std::vector<int> positions;  // where each gone row stood, ascending
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    const std::uint64_t id = *it;
    const bool gone = ShownRows::IsGone(*rs_, id);
    if (gone)
      positions.push_back(static_cast<int>(ShownRows::PositionOf(*rs_, id)) +
                          static_cast<int>(positions.size()));
    const bool stays = !gone && ShownRows::IsDeletedAt(*rs_, ShownRows::PositionOf(*rs_, id));
    it = stays ? std::next(it) : leaving_.erase(it);
  }
  int unknown = rows_ - rows - static_cast<int>(positions.size());
  if (unknown < 0) {  // cannot be told apart: show everything afresh
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return;
  }
  for (auto last = positions.rbegin(); last != positions.rend();) {
    auto first = last;  // a run of neighbours goes in one removal
    while (std::next(first) != positions.rend() && *std::next(first) == *first - 1)
      ++first;
    beginRemoveRows(QModelIndex(), *first, *last);
    rows_ -= *last - *first + 1;
    endRemoveRows();
    last = std::next(first);
  }
  if (unknown == 0) return;
  beginRemoveRows(QModelIndex(), rows, rows_ - 1);
  rows_ = rows;
  endRemoveRows();
}

void RecordsetModel::SyncRows() {
  int rows = rs_ ? static_cast<int>(ShownRows::Count(*rs_)) : 0;
  bool reshaped = rows != rows_;
  syncing_ = true;  // the view's own moves of its current row are not the user's
  if (rows > rows_) {
    beginInsertRows(QModelIndex(), rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else if (rows < rows_) {
    RemoveGoneRows(rows);
  }
  syncing_ = false;
  int current = currentRow();
  if (current == last_current_ && !reshaped) return;
  int previous = last_current_;
  last_current_ = current;
  if (previous >= 0 && previous < rows_) emit headerDataChanged(Qt::Vertical, previous, previous);
  if (current >= 0) emit headerDataChanged(Qt::Vertical, current, current);
  emit currentRowChanged(current);
}

// Row headers show pending marks. A header view's own handling of headerDataChanged
// visits every row it names, so the headers of attached views are repainted
// directly (they ask only for the rows they show); other views are told of all rows.
void RecordsetModel::RefreshRowHeaders() {
  bool any = false;
  for (const QPointer<QHeaderView>& header : row_headers_) {
    if (!header) continue;
    header->viewport()->update();
    any = true;
  }
  if (!any) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
}

// Once the notifications of an operation are over, the whole view is told its data
// changed. The view repaints only what it shows.
void RecordsetModel::ScheduleRefresh() {
  if (refresh_posted_) return;
  refresh_posted_ = true;
  QTimer::singleShot(0, this, [this] {
    refresh_posted_ = false;
    Guarded([this] { SyncRows(); });
    if (rows_ == 0 || columnCount() == 0) return;
    emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    RefreshRowHeaders();
  });
}

void RecordsetModel::WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t&,
                                      Recordset*) {
  if ((reason == adRsnDelete || reason == adRsnUndoAddNew) && rs_ && currentRow() >= 0)
    leaving_.insert(rs_->Bookmark().Id());
  ScheduleRefresh();
}

void RecordsetModel::MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) {
  SyncRows();
}

void RecordsetModel::FieldChangeComplete(std::size_t, Recordset*) {
  int row = currentRow();
  if (row < 0 || row >= rows_) return;
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  emit headerDataChanged(Qt::Vertical, row, row);
}

void RecordsetModel::RecordChangeComplete(EventReasonEnum, Recordset*) {
  SyncRows();
  ScheduleRefresh();
}

// Pending marks of rows the other notifications did not name (a batch the server
// acknowledged, a batch cancelled).
void RecordsetModel::PendingChanged(Recordset*) {
  ScheduleRefresh();
}

bool RecordsetModel::moveTo(int row) {
  if (!rs_ || row < 0 || row >= rows_) return false;
  if (row == currentRow()) return true;
  if (isDeleted(row)) return false;
  if (container_ && !BindingSet::CommitPending(container_)) return false;
  try {
    rs_->setBookmark(ShownRows::BookmarkAt(*rs_, row));
  } catch (const Error& e) {
    if (e.Number() != kErrOperationCancelled) ReportUnhandled(std::current_exception());
  }
  return currentRow() == row;
}

void RecordsetModel::attachView(QTableView* view) {
  view->setModel(this);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  row_headers_.push_back(view->verticalHeader());
  QPointer<QTableView> guarded(view);
  auto follow = [this, guarded](int row) {
    if (!guarded || syncing_) return;
    syncing_ = true;
    QItemSelectionModel* selection = guarded->selectionModel();
    if (row < 0) {
      selection->clearCurrentIndex();
      selection->clearSelection();
    } else {
      QModelIndex target = index(row, std::max(0, selection->currentIndex().column()));
      selection->setCurrentIndex(target,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      guarded->scrollTo(target);
    }
    syncing_ = false;
  };
  connect(this, &RecordsetModel::currentRowChanged, view, follow);
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this, follow](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            if (!moveTo(current.row()))  // refused: back to the recordset's row, afterwards
              QTimer::singleShot(0, this, [this, follow] { follow(currentRow()); });
          });
  follow(currentRow());
}

}  // namespace ostrel::qt
