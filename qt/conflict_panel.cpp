// The conflict panel; see conflict_panel.h.
#include "ostrel/qt/conflict_panel.h"

#include <QBrush>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "ostrel/qt/error_box.h"
#include "ostrel/qt/ostrel_widget.h"

namespace ostrel {
namespace {

// Lists the conflicts held by the bar, shows the differing fields of the current one, and passes
// the user's choices back. The panel keeps no copy of the conflicts: refresh rebuilds the list
// from the bar and calls ShowRow, which fills the table. The choice and send buttons act through
// Guarded, which runs the action, shows an Error if one is thrown, and then refreshes. A list
// index is also the index into the bar's conflict rows, so the two must stay in step. The enum
// fixes the table's column order, with kColumns as the count.
enum Column { kField, kOriginal, kMine, kTheirs, kChoice, kColumns };

const QColor kMineChanged(255, 228, 196);    // the user's change
const QColor kTheirsChanged(204, 229, 255);  // the server's change

QString Text(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return ConflictPanel::tr("(empty)");
  return QString::fromStdString(v.ToText());
}

// A row that is not PerField is settled as a whole, so its own resolution is shown against each
// listed field and the fields' resolutions are ignored.
QString ChoiceText(const RowConflict& row, const FieldConflict& f) {
  if (!row.PerField()) {
    if (row.resolution == Resolution::kKeepMine) return ConflictPanel::tr("yours");
    if (row.resolution == Resolution::kTakeTheirs) return ConflictPanel::tr("theirs");
    return ConflictPanel::tr("choose for the row");
  }
  switch (f.resolution) {
    case Resolution::kKeepMine:
      return f.NeedsChoice() ? ConflictPanel::tr("yours")
                             : ConflictPanel::tr("yours (only you changed it)");
    case Resolution::kTakeTheirs:
      return f.NeedsChoice() ? ConflictPanel::tr("theirs")
                             : ConflictPanel::tr("theirs (only they changed it)");
    case Resolution::kTyped:
      return ConflictPanel::tr("typed: ") + Text(f.typed);
    default:
      return ConflictPanel::tr("choose");
  }
}

QString KindText(const RowConflict& row) {
  switch (row.kind) {
    case ConflictKind::kKeyTaken:
      return ConflictPanel::tr("key taken");
    case ConflictKind::kDeletedOnServer:
      return ConflictPanel::tr("deleted by someone else");
    case ConflictKind::kChangedDeletedHere:
      return ConflictPanel::tr("you deleted, they changed");
    default:
      return ConflictPanel::tr("changed by both");
  }
}

// The item has no parent; the table takes ownership in setItem. The flags leave out
// ItemIsEditable, and a null background keeps the table's own colour.
QTableWidgetItem* Cell(const QString& text, const QColor* background, bool bold) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (background) item->setBackground(QBrush(*background));
  if (bold) {
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
  }
  return item;
}

QPushButton* Button(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  return b;
}

}  // namespace

// The child widgets start without a parent and get one from the layouts and the splitter. The bar
// is held by reference and must outlive the panel's use of it.
ConflictPanel::ConflictPanel(OstrelWidget& bar, QWidget* parent)
    : QWidget(parent),
      bar_(bar),
      summary_(new QLabel),
      rows_(new QListWidget),
      what_(new QLabel),
      fields_(new QTableWidget(0, kColumns)),
      typed_(new QLineEdit),
      mine_(Button(tr("Keep &mine"), "keep_mine")),
      theirs_(Button(tr("Take &theirs"), "take_theirs")),
      use_typed_(Button(tr("Use &value"), "use_value")),
      all_mine_(Button(tr("Keep mine for &all"), "all_mine")),
      all_theirs_(Button(tr("Take theirs for a&ll"), "all_theirs")),
      send_(Button(tr("&Send"), "send")) {
  rows_->setObjectName("conflict_rows");
  fields_->setObjectName("conflict_fields");
  typed_->setObjectName("typed_value");
  typed_->setPlaceholderText(tr("a value of your own"));
  what_->setWordWrap(true);
  what_->setMinimumHeight(what_->fontMetrics().lineSpacing() * 2 + 6);  // two lines always fit
  fields_->setHorizontalHeaderLabels(
      {tr("Field"), tr("Original"), tr("Yours"), tr("Theirs"), tr("Choice")});
  fields_->verticalHeader()->hide();
  fields_->horizontalHeader()->setStretchLastSection(true);
  fields_->setSelectionBehavior(QAbstractItemView::SelectRows);
  fields_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* choice = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{mine_, theirs_, typed_, use_typed_})
    choice->addWidget(w);
  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->addWidget(fields_, 1);
  right_layout->addLayout(choice);
  auto* split = new QSplitter;
  split->addWidget(rows_);
  split->addWidget(right);
  split->setStretchFactor(1, 3);
  split->setSizes({220, 520});
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(summary_, 1);
  for (QWidget* w : std::initializer_list<QWidget*>{all_mine_, all_theirs_, send_})
    bottom->addWidget(w);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(what_);
  layout->addWidget(split, 1);
  layout->addLayout(bottom);
  // Tab order can be set only between widgets of one window, so this waits until the layouts have
  // given them a common parent.
  setTabOrder(rows_, fields_);
  setTabOrder(fields_, mine_);

  connect(rows_, &QListWidget::currentRowChanged, this, &ConflictPanel::ShowRow);
  connect(mine_, &QPushButton::clicked, this, [this] { Choose(Resolution::kKeepMine); });
  connect(theirs_, &QPushButton::clicked, this, [this] { Choose(Resolution::kTakeTheirs); });
  connect(use_typed_, &QPushButton::clicked, this, [this] { Choose(Resolution::kTyped); });
  connect(typed_, &QLineEdit::returnPressed, this, [this] { Choose(Resolution::kTyped); });
  connect(all_mine_, &QPushButton::clicked, this, [this] { ChooseAll(Resolution::kKeepMine); });
  connect(all_theirs_, &QPushButton::clicked, this, [this] { ChooseAll(Resolution::kTakeTheirs); });
  connect(send_, &QPushButton::clicked, this, &ConflictPanel::Send);
  connect(&bar_, &OstrelWidget::conflictsChanged, this, &ConflictPanel::refresh);
  // The signal reports later changes only, so conflicts that exist before the panel does need this
  // first fill.
  refresh();
}

void ConflictPanel::setDisplayName(const std::string& field, const QString& name) {
  names_[field] = name;
  refresh();
}

// A name set by the host wins; otherwise the field name is made readable, so "unit_price" becomes
// "Unit price".
QString ConflictPanel::displayName(const std::string& field) const {
  auto it = names_.find(field);
  if (it != names_.end()) return it->second;
  QString name = QString::fromStdString(field).replace('_', ' ');
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

void ConflictPanel::refresh() {
  const auto& conflicts = bar_.bar().Conflicts().Rows();
  const int keep = rows_->currentRow();
  // Clearing and refilling would raise currentRowChanged and run ShowRow on a half-built list. The
  // blocker lasts to the end of the method, which is why ShowRow is called by hand there.
  QSignalBlocker block(rows_);
  rows_->clear();
  std::size_t open = 0;
  for (const RowConflict& row : conflicts) {
    open += !row.resolved;
    rows_->addItem(QString::fromStdString(row.key) + QStringLiteral(" \u00b7 ") +
                   (row.resolved ? tr("resolved") : KindText(row)));
  }
  summary_->setText(conflicts.empty()
                        ? tr("No conflicts.")
                        : tr("%n conflicting row(s), %1 of them still without a choice.", nullptr,
                             static_cast<int>(conflicts.size()))
                              .arg(open));
  for (QPushButton* b : {all_mine_, all_theirs_})
    b->setEnabled(open > 0);
  send_->setEnabled(!conflicts.empty());
  // The current index is kept if it still exists, so a choice does not move the user elsewhere;
  // with row 4 current and only 3 rows left, it falls back to 0. The loop runs only when nothing
  // was current, and picks the first unresolved row.
  int index = keep >= 0 && keep < rows_->count() ? keep : 0;
  for (std::size_t i = 0; keep < 0 && i < conflicts.size(); ++i)
    if (!conflicts[i].resolved) {
      index = static_cast<int>(i);
      break;
    }
  rows_->setCurrentRow(conflicts.empty() ? -1 : index);
  ShowRow(rows_->currentRow());
}

// An index of -1, or one past the conflicts, leaves the table empty and the choice controls
// disabled; valid is tested first so that the rows are not indexed out of range.
void ConflictPanel::ShowRow(int index) {
  const auto& conflicts = bar_.bar().Conflicts().Rows();
  fields_->setRowCount(0);
  const bool valid = index >= 0 && index < static_cast<int>(conflicts.size());
  for (QWidget* w : std::initializer_list<QWidget*>{mine_, theirs_, typed_, use_typed_})
    w->setEnabled(valid && !conflicts[index].resolved);
  if (!valid) {
    what_->setText(conflicts.empty() ? tr("Nothing to resolve.") : QString());
    return;
  }
  const RowConflict& row = conflicts[index];
  what_->setText(QString::fromStdString(row.Describe()));
  // Both were just enabled for an unresolved row; they stay so only if the row is also settled
  // field by field, since a typed value belongs to a field.
  typed_->setEnabled(typed_->isEnabled() && row.PerField());
  use_typed_->setEnabled(use_typed_->isEnabled() && row.PerField());
  const auto& columns = bar_.bar().Recordset()->Columns();
  for (const FieldConflict& f : row.fields) {
    if (!f.Differs()) continue;
    const int r = fields_->rowCount();
    fields_->insertRow(r);
    const bool both = f.NeedsChoice();
    auto* name = Cell(displayName(columns.at(f.field).name), nullptr, both);
    // Fields that do not differ are skipped, so a table row number is not a field index. The index
    // is stored here for Choose: if only fields 1 and 4 differ, table row 1 carries 4.
    name->setData(Qt::UserRole, static_cast<qulonglong>(f.field));
    fields_->setItem(r, kField, name);
    fields_->setItem(r, kOriginal, Cell(Text(f.original), nullptr, false));
    // With the row gone from the server there is no value of theirs to show, so the cell says so
    // and is coloured whatever theirs holds.
    const bool gone = row.kind == ConflictKind::kDeletedOnServer;
    fields_->setItem(r, kTheirs,
                     Cell(gone ? tr("(deleted)") : Text(f.theirs),
                          f.theirs == f.original && !gone ? nullptr : &kTheirsChanged, both));
    fields_->setItem(r, kMine,
                     Cell(Text(f.mine), f.mine == f.original ? nullptr : &kMineChanged, both));
    fields_->setItem(r, kChoice, Cell(ChoiceText(row, f), nullptr, false));
  }
  fields_->resizeColumnsToContents();
}

// The refresh follows a caught Error too, so the panel shows whatever the action changed before it
// threw.
template <class F>
void ConflictPanel::Guarded(F&& action) {
  try {
    action();
  } catch (const Error& e) {
    qt::ShowErrorBox(this, QStringLiteral("Ostrel"), e.Number(),
                     QString::fromStdString(e.Description()));
  }
  refresh();
}

void ConflictPanel::Choose(Resolution resolution) {
  const int index = rows_->currentRow();
  const auto& conflicts = bar_.bar().Conflicts().Rows();
  if (index < 0 || index >= static_cast<int>(conflicts.size())) return;
  Guarded([&] {
    if (!conflicts[index].PerField()) {
      bar_.bar().ResolveConflictRow(static_cast<std::size_t>(index), resolution);
      return;
    }
    // The selected fields; with none selected, those still waiting for a choice.
    std::set<std::size_t> chosen;
    // The field indexes are collected before anything is resolved, because a refresh empties the
    // table and its selection with it.
    for (const QModelIndex& i : fields_->selectionModel()->selectedRows())
      chosen.insert(fields_->item(i.row(), kField)->data(Qt::UserRole).toULongLong());
    if (chosen.empty())
      for (const FieldConflict& f : conflicts[index].fields)
        if (f.resolution == Resolution::kNone) chosen.insert(f.field);
    const Variant typed(typed_->text().toStdString());
    // Settling one field may settle the row, so resolved is read afresh before each call, through
    // the reference to the bar's rows.
    for (std::size_t field : chosen)
      if (!conflicts[index].resolved)
        bar_.bar().ResolveConflictField(static_cast<std::size_t>(index), field, resolution, typed);
  });
}

void ConflictPanel::ChooseAll(Resolution resolution) {
  Guarded([&] { bar_.bar().ResolveAllConflicts(resolution); });
}

// If SendAgain throws an Error, all stays false, so sent(false) follows once the error box is
// closed and the panel refreshed.
void ConflictPanel::Send() {
  bool all = false;
  Guarded([&] { all = bar_.bar().SendAgain(); });
  emit sent(all);
}

}  // namespace ostrel
