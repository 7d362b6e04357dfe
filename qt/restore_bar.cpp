// The restore offer; see restore_bar.h.
#include "ostrel/qt/restore_bar.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "event_guard.h"
#include "ostrel/conflict_set.h"
#include "ostrel/qt/ostrel_widget.h"

namespace ostrel {
namespace {

// Offers leftover unsaved changes for restoring, with a message, three buttons and a list that
// opens on demand. refresh() reads the leftover from the bar and hides the widget when it is
// empty, otherwise it shows the number of rows and the time they were saved. Restore and Discard
// act on the bar and then call refresh(), so what is shown follows the bar's state and not the
// click. FillList() turns the journal's sessions into one list item per pending row, using this
// function for the values.
QString Text(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return RestoreBar::tr("(empty)");
  return QString::fromStdString(v.ToText());
}

}  // namespace

RestoreBar::RestoreBar(OstrelWidget& bar, QWidget* parent)
    : QWidget(parent),
      bar_(bar),
      message_(new QLabel),
      restore_(new QPushButton(tr("&Restore"))),
      discard_(new QPushButton(tr("&Discard"))),
      show_(new QPushButton(tr("&Show"))),
      list_(new QTreeWidget) {
  setObjectName("restore_bar");
  message_->setObjectName("restore_message");
  restore_->setObjectName("restore");
  discard_->setObjectName("discard");
  show_->setObjectName("show");
  list_->setObjectName("restorable_changes");
  show_->setCheckable(true);
  restore_->setToolTip(tr("Apply the unsaved changes again onto the rows as they are now"));
  discard_->setToolTip(tr("Throw the unsaved changes away for good"));
  list_->setColumnCount(3);
  list_->setHeaderLabels({tr("Change"), tr("Old values"), tr("New values")});
  list_->header()->setStretchLastSection(true);
  list_->setRootIsDecorated(false);
  list_->setMaximumHeight(list_->fontMetrics().height() * 9);
  // Hidden explicitly, so that showing the restore bar later does not show the list with it.
  list_->hide();
  // Without this a child widget does not paint its own Window colour, and the tint below would not
  // show.
  setAutoFillBackground(true);
  QPalette tint = palette();
  tint.setColor(QPalette::Window, tint.color(QPalette::ToolTipBase));
  tint.setColor(QPalette::WindowText, tint.color(QPalette::ToolTipText));
  setPalette(tint);
  auto* row = new QHBoxLayout;
  row->addWidget(message_, 1);
  row->addWidget(restore_);
  row->addWidget(discard_);
  row->addWidget(show_);
  // The labels, buttons and list were created without a parent; adding them to this layout makes
  // them children of the widget, which then deletes them.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addLayout(row);
  layout->addWidget(list_);
  connect(restore_, &QPushButton::clicked, this, &RestoreBar::restore);
  connect(discard_, &QPushButton::clicked, this, &RestoreBar::discard);
  connect(show_, &QPushButton::toggled, this, &RestoreBar::toggleList);
  // Found while the bar loads: shown once the load has returned.
  QPointer<RestoreBar> self(this);
  // The connection is not undone when this widget goes, hence the check of the guarded pointer;
  // the queued call runs refresh() from the event loop, not inside the notification.
  bar_.bar().RestorableChangesFound.Connect([self] {
    if (self) QMetaObject::invokeMethod(self, &RestoreBar::refresh, Qt::QueuedConnection);
  });
  // Picks up changes that were found before the connection above existed.
  refresh();
}

void RestoreBar::refresh() {
  const JournalLeftover& left = bar_.bar().RestorableChanges();
  if (left.Empty()) {
    hide();
    return;
  }
  const int count = static_cast<int>(left.RowCount());
  // The locale's short time, to the minute.
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  // For example "h:mm:ss AP" becomes "h:mm AP"; a format without seconds stays as it is.
  format.remove(QStringLiteral(":ss"));
  const QString when =
      QLocale().toString(QDateTime::fromSecsSinceEpoch(left.saved_at).time(), format);
  message_->setText(tr("%n unsaved changes from %1 \u2014", nullptr, count).arg(when));
  if (list_->isVisible()) FillList();
  show();
}

// Refreshes whether or not the restore succeeded: if the bar still reports leftover changes, the
// offer stays up.
void RestoreBar::restore() {
  qt::Guarded([&] { bar_.bar().RestoreChanges(); });
  refresh();
}

void RestoreBar::discard() {
  qt::Guarded([&] { bar_.bar().DiscardRestorableChanges(); });
  refresh();
}

void RestoreBar::toggleList() {
  // Filled anew at each opening, before it becomes visible.
  if (show_->isChecked()) FillList();
  list_->setVisible(show_->isChecked());
}

void RestoreBar::FillList() {
  list_->clear();
  const RecordsetPtr rs = bar_.bar().Recordset();
  for (const JournalSession& session : bar_.bar().RestorableChanges().sessions) {
    for (const PendingRow& row : session.rows) {
      // An inserted row is named by its new values, the others by their baseline, which still
      // holds the key from before the change.
      const std::vector<Variant>& keyed = row.op == RowOp::kInsert ? row.values : row.baseline;
      const QString key = rs ? QString::fromStdString(RowKeyText(*rs, keyed)) : QString();
      QString what = row.op == RowOp::kInsert   ? tr("Added %1").arg(key)
                     : row.op == RowOp::kDelete ? tr("Deleted %1").arg(key)
                                                : tr("Changed %1").arg(key);
      QStringList before, after;
      for (std::size_t c = 0; c < row.values.size(); ++c) {
        // A deleted row lists every column, other rows only the changed ones. An update of Qty
        // from 5 to 7 gives "Qty: 5" and "Qty: 7"; an empty baseline leaves the old side blank.
        if (row.op != RowOp::kDelete && !row.changed[c]) continue;
        const QString name = rs && c < rs->Columns().size()
                                 ? QString::fromStdString(rs->Columns()[c].name) + ": "
                                 : QString();
        if (!row.baseline.empty()) before << name + Text(row.baseline[c]);
        if (row.op != RowOp::kDelete) after << name + Text(row.values[c]);
      }
      new QTreeWidgetItem(list_, {what, before.join(", "), after.join(", ")});
    }
  }
  for (int c = 0; c < list_->columnCount(); ++c)
    list_->resizeColumnToContents(c);
}

}  // namespace ostrel
