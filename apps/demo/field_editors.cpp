// Generates the demo form's field editors from the recordset's columns.
#include "field_editors.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace ostrel::demo {
namespace {

// Builds one labelled, bound editor per column, with the widget chosen by column type and, for
// dates, by a sample of the rows already in the recordset. AddFieldEditors drives the rest: it
// creates, names, places and binds each editor in column order. The recordset must therefore have
// its columns, and should have its first rows, before the call.
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kRowsSampledForDates = 200;

// True when the first rows hold dates without a time of day, so that a date edit
// loses nothing.
bool HoldsDatesOnly(const Recordset& rs, std::size_t col) {
  // With no rows the loop is skipped and the column counts as dates only.
  std::int64_t rows = std::min(rs.RecordCount(), kRowsSampledForDates);
  for (std::int64_t row = 0; row < rows; ++row) {
    CellView cell = rs.ViewAt(row, col);
    // A remainder means a time of day: a day and a half is 129,600,000,000, which leaves
    // 43,200,000,000. Cells of another type are passed over.
    if (cell.type == DataType::kDateTime && cell.i % kMicrosPerDay != 0) return false;
  }
  return true;
}

bool IsEditable(const ColumnInfo& column, const Recordset& rs) {
  // Used here only to pick the editor to return; it locks nothing.
  return !rs.IsReadOnly() && IsUserEditable(column);
}

QWidget* CreateEditor(const Recordset& rs, std::size_t col) {
  switch (rs.Columns()[col].type) {
    case DataType::kBoolean:
      return new QCheckBox;
    case DataType::kDateTime: {
      QDateTimeEdit* edit = HoldsDatesOnly(rs, col) ? new QDateEdit : new QDateTimeEdit;
      edit->setCalendarPopup(true);
      return edit;
    }
    case DataType::kInteger:
    case DataType::kDouble:
    case DataType::kDecimal: {
      auto* edit = new QLineEdit;
      edit->setAlignment(Qt::AlignRight);
      return edit;
    }
    default:
      return new QLineEdit;
  }
}

}  // namespace

QString FieldLabel(const std::string& name) {
  QString label = QString::fromStdString(name).replace('_', ' ');
  if (!label.isEmpty()) label[0] = label[0].toUpper();
  return label;
}

QWidget* AddFieldEditors(qt::BindingSet& bindings, const Recordset& rs, QGridLayout& layout,
                         int pairs_per_row) {
  QWidget* first_editable = nullptr;
  const auto& columns = rs.Columns();
  for (std::size_t col = 0; col < columns.size(); ++col) {
    QWidget* editor = CreateEditor(rs, col);
    editor->setObjectName(
        QStringLiteral("field_%1").arg(QString::fromStdString(columns[col].name)));
    auto* label = new QLabel(FieldLabel(columns[col].name) + ':');
    label->setBuddy(editor);
    // With two pairs a row, column 5 lands in row 2, pair 1: label in grid column 2, editor in
    // column 3. pairs_per_row must be above zero.
    int row = static_cast<int>(col) / pairs_per_row;
    int pair = static_cast<int>(col) % pairs_per_row;
    layout.addWidget(label, row, 2 * pair, Qt::AlignRight);
    layout.addWidget(editor, row, 2 * pair + 1);
    bindings.bind(editor, columns[col].name);
    if (!first_editable && IsEditable(columns[col], rs)) first_editable = editor;
  }
  // Only the editor columns stretch; the labels keep their natural width.
  for (int pair = 0; pair < pairs_per_row; ++pair)
    layout.setColumnStretch(2 * pair + 1, 1);
  return first_editable;
}

}  // namespace ostrel::demo
