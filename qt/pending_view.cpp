// The pending-changes view; see pending_view.h.
#include "ostrel/qt/pending_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ostrel/pending_changes.h"
#include "ostrel/qt/error_box.h"
#include "ostrel/qt/ostrel_widget.h"

namespace ostrel {
namespace {

// Follow compares recordsets at this interval, so a replaced recordset can go unnoticed for about
// this many milliseconds unless something refreshes the view sooner.
constexpr int kFollowMs = 300;

QString Text(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return PendingView::tr("(empty)");
  return QString::fromStdString(v.ToText());
}

// Any operation other than an insert or a delete reads as a change.
QString OpText(RowOp op) {
  switch (op) {
    case RowOp::kInsert:
      return PendingView::tr("Added");
    case RowOp::kDelete:
      return PendingView::tr("Deleted");
    default:
      return PendingView::tr("Changed");
  }
}

}  // namespace

PendingView::PendingView(OstrelWidget& bar, QWidget* parent)
    : QWidget(parent),
      bar_(bar),
      summary_(new QLabel),
      tree_(new QTreeWidget),
      revert_(new QPushButton(tr("&Revert"))),
      revert_all_(new QPushButton(tr("Revert &everything"))) {
  tree_->setObjectName("pending_changes");
  revert_->setObjectName("revert");
  revert_all_->setObjectName("revert_all");
  tree_->setColumnCount(4);
  tree_->setHeaderLabels({tr("Change"), tr("Field"), tr("Old value"), tr("New value")});
  tree_->header()->setStretchLastSection(true);
  tree_->setAllColumnsShowFocus(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(summary_, 1);
  buttons->addWidget(revert_);
  buttons->addWidget(revert_all_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addLayout(buttons);
  // With a zero interval the refresh waits until control is back in the event loop, and restarting
  // the timer before then still gives a single refresh.
  later_.setSingleShot(true);
  later_.setInterval(0);
  follow_.setInterval(kFollowMs);
  connect(&later_, &QTimer::timeout, this, &PendingView::refresh);
  connect(&follow_, &QTimer::timeout, this, &PendingView::Follow);
  connect(revert_, &QPushButton::clicked, this, [this] { Revert(false); });
  connect(revert_all_, &QPushButton::clicked, this, [this] { Revert(true); });
  connect(&bar_, &OstrelWidget::conflictsChanged, this, &PendingView::Later);
  follow_.start();
  refresh();
}

// The recordset was given a plain pointer to this view, so the view must withdraw it before it
// goes.
PendingView::~PendingView() {
  if (followed_) followed_->Unadvise(connection_);
}

void PendingView::setDisplayName(const std::string& field, const QString& name) {
  names_[field] = name;
  refresh();
}

// A name set through setDisplayName wins. Otherwise the field name is made readable: "unit_price"
// becomes "Unit price".
QString PendingView::Name(const std::string& field) const {
  auto it = names_.find(field);
  if (it != names_.end()) return it->second;
  QString name = QString::fromStdString(field).replace('_', ' ');
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

// Moves the subscription to the bar's current recordset. The old one is released first, because
// connection_ belongs to it and is overwritten below. Without a recordset the connection is 0.
void PendingView::Follow() {
  RecordsetPtr rs = bar_.bar().Recordset();
  if (rs == followed_) return;
  if (followed_) followed_->Unadvise(connection_);
  followed_ = rs;
  connection_ = rs ? rs->Advise(this) : 0;
  refresh();
}

// Rebuilds the whole tree. If the bar has meanwhile changed its recordset, Follow takes over: it
// updates followed_ and calls back here, where the two then match.
void PendingView::refresh() {
  if (bar_.bar().Recordset() != followed_) return Follow();
  const std::vector<PendingChange> changes = bar_.bar().PendingChanges();
  // Must be read before clear() destroys the items. It is -1 when nothing is current or when the
  // current item is a field row.
  const int keep = tree_->indexOfTopLevelItem(tree_->currentItem());
  tree_->clear();
  const auto& columns = followed_ ? followed_->Columns() : std::vector<ColumnInfo>{};
  for (const PendingChange& c : changes) {
    auto* row = new QTreeWidgetItem(tree_);
    row->setText(0, OpText(c.op) + QStringLiteral(" \u00b7 ") + QString::fromStdString(c.key));
    // Revert reads this id back to name the row to undo, so both must use column 0 and the same
    // role.
    row->setData(0, Qt::UserRole, static_cast<qulonglong>(c.bookmark.Id()));
    if (c.op == RowOp::kDelete) continue;
    // The entries of fields are column positions, and they index the columns and both value lists
    // alike. An inserted row has no old value to show.
    for (std::size_t f : c.fields) {
      auto* field = new QTreeWidgetItem(row);
      field->setText(1, Name(columns.at(f).name));
      field->setText(2, c.op == RowOp::kInsert ? QString() : Text(c.old_values[f]));
      field->setText(3, Text(c.new_values[f]));
    }
  }
  tree_->expandAll();
  for (int i = 0; i < 4; ++i)
    tree_->resizeColumnToContents(i);
  // Keeps the selection near its old place: with 3 rows left, 4 becomes 2 and -1 becomes 0. The
  // check for rows is needed because clamp requires its upper bound not to lie below 0.
  if (tree_->topLevelItemCount() > 0)
    tree_->setCurrentItem(tree_->topLevelItem(std::clamp(keep, 0, tree_->topLevelItemCount() - 1)));
  summary_->setText(changes.empty()
                        ? tr("No unsent changes.")
                        : tr("%n unsent change(s).", nullptr, static_cast<int>(changes.size())));
  revert_->setEnabled(!changes.empty());
  revert_all_->setEnabled(!changes.empty());
}

// A single revert works on a whole record, so a selected field row is first traced up to its
// top-level row. With nothing selected no change is reverted. The tree is rebuilt even after an
// error, to show what is still pending.
void PendingView::Revert(bool all) {
  QTreeWidgetItem* item = tree_->currentItem();
  while (item && item->parent())
    item = item->parent();
  try {
    if (all)
      bar_.bar().RevertAllChanges();
    else if (item)
      bar_.bar().RevertChange(Bookmark(item->data(0, Qt::UserRole).toULongLong()));
  } catch (const Error& e) {
    qt::ShowErrorBox(this, QStringLiteral("Ostrel"), e.Number(),
                     QString::fromStdString(e.Description()));
  }
  refresh();
}

// Delete counts only while the tree has the focus; elsewhere it goes to the base class like other
// keys.
void PendingView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && tree_->hasFocus()) {
    Revert(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ostrel
