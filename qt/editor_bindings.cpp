// The bindings of the seven editor kinds.
#include "editor_bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include "ostrel/qt/binding_set.h"
#include "value_format.h"

namespace ostrel::qt {

// Ties seven kinds of Qt editor to a field: a cell is shown in the widget, and the user's edit is
// read back as a Variant. Make picks the subclass by the widget's class. Display drives its Show
// and SetReadOnly and ignores the change signals they raise. A user's edit reaches Changed, which
// marks the binding dirty, and the end of the edit reaches Finished, which hands a dirty binding
// to the set's WriteEditor. NULL and no row both give empty text here; editors that show text tell
// them apart by the placeholder.
QString CellText(const CellView& cell) {
  switch (cell.type) {
    case DataType::kEmpty:
    case DataType::kNull:
      return QString();
    case DataType::kText:
    case DataType::kDecimal:
      return QString::fromUtf8(cell.s.data(), static_cast<qsizetype>(cell.s.size()));
    case DataType::kInteger:
      return QString::number(cell.i);
    default:
      return QString::fromStdString(cell.ToVariant().ToText());
  }
}

// loading_ spans both calls because setting a value can raise the same signals as the user does.
// dirty is cleared only on success, so a value just shown is not taken for an edit; if Show
// throws, dirty and the read-only state stay as they were.
void EditorBinding::Display(const CellView& cell, bool read_only) {
  if (!widget_) return;
  loading_ = true;
  try {
    Show(cell);
  } catch (...) {
    loading_ = false;  // the caller shows the editor empty instead
    throw;
  }
  SetReadOnly(read_only);
  loading_ = false;
  dirty = false;
}

void EditorBinding::setInfo(std::optional<ColumnInfo> info) {
  info_ = std::move(info);
  InfoChanged();
}

// The early return also protects the saved palette: a second call with true would otherwise save
// the grey one as the editor's own, and the editor would stay grey once editable again.
void EditorBinding::LookReadOnly(bool read_only) {
  if (!widget_ || read_only == greyed_) return;
  greyed_ = read_only;
  if (!read_only) return widget_->setPalette(palette_);
  palette_ = widget_->palette();
  QPalette grey = palette_;
  grey.setColor(QPalette::Base, grey.color(QPalette::Window));
  widget_->setPalette(grey);
}

void EditorBinding::Changed() {
  if (!loading_) dirty = true;
}

// Qt can raise editingFinished on Enter or loss of focus when nothing was typed, so only a dirty
// editor is written.
void EditorBinding::Finished() {
  if (!loading_ && dirty) set_.WriteEditor(*this);
}

namespace {

bool IsNull(const CellView& cell) {
  return cell.type == DataType::kNull;
}

Variant TextValue(const QString& text) {
  return text.isEmpty() ? Variant::MakeNull() : Variant(text.toStdString());
}

class LineEditBinding : public EditorBinding {
 public:
  LineEditBinding(BindingSet& set, QLineEdit* edit, std::string field)
      : EditorBinding(set, edit, std::move(field)), edit_(edit) {
    connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(edit, &QLineEdit::editingFinished, this, [this] { Finished(); });
  }
  // was_text_ remembers the type last shown. Emptying a field that held the number 12 gives NULL
  // at once; emptying one that held the text "abc" goes on to the lines below.
  Variant Read() const override {
    // Emptied: NULL, except where the field holds text and had a value.
    if (edit_->text().isEmpty() && !was_text_) return Variant::MakeNull();
    if (info()) return ParseText(edit_->text(), *info());
    return Variant(edit_->text().toStdString());
  }

 protected:
  void Show(const CellView& cell) override {
    was_text_ = cell.type == DataType::kText;
    edit_->setPlaceholderText(IsNull(cell) ? NullText() : QString());
    edit_->setText(info() ? FormatCell(cell, *info()) : CellText(cell));
  }
  void SetReadOnly(bool read_only) override {
    edit_->setReadOnly(read_only);
    LookReadOnly(read_only);
  }
  // Number and date fields refuse what they cannot hold as it is typed; a validator
  // the host set stays.
  void InfoChanged() override {
    if (edit_->validator() && edit_->validator() != validator_) return;
    // validator_ is a QPointer, so the delete also sets it to null. If the column is text or
    // unresolved, no new validator is made and setValidator receives null, which lifts the old
    // restriction.
    delete validator_.data();
    ValueKind kind = info() ? KindOf(*info()) : ValueKind::kText;
    if (IsNumber(kind) || kind == ValueKind::kDate || kind == ValueKind::kDateTime)
      validator_ = new TypingValidator(*info(), edit_);
    edit_->setValidator(validator_);
  }

 private:
  QLineEdit* edit_;
  QPointer<QValidator> validator_;
  bool was_text_ = false;
};

class PlainTextBinding : public EditorBinding {
 public:
  PlainTextBinding(BindingSet& set, QPlainTextEdit* edit, std::string field)
      : EditorBinding(set, edit, std::move(field)), edit_(edit) {
    connect(edit, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
    // QPlainTextEdit has no editingFinished signal, so loss of focus is caught by this filter. The
    // filter returns false so that the editor still handles the event itself.
    edit->installEventFilter(this);
  }
  Variant Read() const override { return TextValue(edit_->toPlainText()); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == edit_ && event->type() == QEvent::FocusOut) Finished();
    return false;
  }

 protected:
  void Show(const CellView& cell) override {
    edit_->setPlaceholderText(IsNull(cell) ? NullText() : QString());
    edit_->setPlainText(CellText(cell));
  }
  void SetReadOnly(bool read_only) override {
    edit_->setReadOnly(read_only);
    LookReadOnly(read_only);
  }

 private:
  QPlainTextEdit* edit_;
};

// Spin boxes and date edits show NULL as their special value text at the minimum.
template <class Box>
class BoxBinding : public EditorBinding {
 public:
  BoxBinding(BindingSet& set, Box* box, std::string field)
      : EditorBinding(set, box, std::move(field)), box_(box) {
    connect(box, &QAbstractSpinBox::editingFinished, this, [this] { Finished(); });
  }

 protected:
  // After a change by the user the minimum must count as a number again. With minimum 0 and NULL
  // shown, stepping to 1 clears the special text, so stepping back to 0 reads as 0 and not as
  // NULL.
  void UserChanged() {
    if (loading()) return;
    box_->setSpecialValueText(QString());
    Changed();
  }
  void ShowNull(bool null) { box_->setSpecialValueText(null ? NullText() : QString()); }
  // The special text doubles as the NULL flag, so there is no second one to keep in step.
  bool ShowsNull() const { return !box_->specialValueText().isEmpty(); }
  void SetReadOnly(bool read_only) override {
    box_->setReadOnly(read_only);
    LookReadOnly(read_only);
  }
  Box* box_;
};

class SpinBinding : public BoxBinding<QSpinBox> {
 public:
  SpinBinding(BindingSet& set, QSpinBox* box, std::string field)
      : BoxBinding(set, box, std::move(field)) {
    connect(box, &QSpinBox::valueChanged, this, [this] { UserChanged(); });
  }
  Variant Read() const override {
    return ShowsNull() ? Variant::MakeNull() : Variant(std::int64_t{box_->value()});
  }

 protected:
  void Show(const CellView& cell) override {
    bool has_value = cell.type == DataType::kInteger || cell.type == DataType::kBoolean ||
                     cell.type == DataType::kDouble || cell.type == DataType::kDecimal;
    ShowNull(!has_value);
    // Qt shows the special text only while the value is the minimum, so NULL has to set the
    // minimum as well. With a minimum of 1, a cell holding 1 shows "1" and a NULL cell shows the
    // NULL text.
    box_->setValue(has_value ? static_cast<int>(cell.ToVariant().ToInt64()) : box_->minimum());
  }
};

class DoubleSpinBinding : public BoxBinding<QDoubleSpinBox> {
 public:
  DoubleSpinBinding(BindingSet& set, QDoubleSpinBox* box, std::string field)
      : BoxBinding(set, box, std::move(field)) {
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { UserChanged(); });
  }
  Variant Read() const override {
    return ShowsNull() ? Variant::MakeNull() : Variant(box_->value());
  }

 protected:
  void Show(const CellView& cell) override {
    bool has_value = cell.type == DataType::kInteger || cell.type == DataType::kDouble ||
                     cell.type == DataType::kDecimal;
    ShowNull(!has_value);
    box_->setValue(has_value ? cell.ToVariant().ToDouble() : box_->minimum());
  }
};

class DateTimeBinding : public BoxBinding<QDateTimeEdit> {
 public:
  DateTimeBinding(BindingSet& set, QDateTimeEdit* box, std::string field)
      : BoxBinding(set, box, std::move(field)) {
    box->setTimeSpec(Qt::UTC);  // ostrel date-times are UTC
    // Qt's own default display (a two-digit year) gives way to the form grids use; a
    // format the host chose stays.
    const QLocale locale;
    if (box->displayFormat() == locale.dateFormat(QLocale::ShortFormat))
      box->setDisplayFormat(DateDisplayFormat(locale));
    else if (box->displayFormat() == locale.dateTimeFormat(QLocale::ShortFormat))
      box->setDisplayFormat(DateTimeDisplayFormat(locale));
    connect(box, &QDateTimeEdit::dateTimeChanged, this, [this] { UserChanged(); });
  }
  Variant Read() const override {
    if (ShowsNull()) return Variant::MakeNull();
    QDateTime t = box_->dateTime();
    // The clock time shown is taken as UTC, then milliseconds become microseconds: 1.5 seconds
    // after the epoch is 1500 ms, returned as 1500000.
    t.setTimeSpec(Qt::UTC);
    return Variant(DateTime{t.toMSecsSinceEpoch() * 1000});
  }

 protected:
  void Show(const CellView& cell) override {
    bool has_value = cell.type == DataType::kDateTime || cell.type == DataType::kText;
    // Starting from the minimum is what lets the special text appear when the cell has no date or
    // its text cannot be converted.
    QDateTime t = box_->minimumDateTime();
    if (has_value) {
      try {
        DateTime value = cell.ToVariant().ToDateTime();
        t = QDateTime::fromMSecsSinceEpoch(value.micros / 1000, Qt::UTC);
      } catch (const Error&) {
        has_value = false;  // text that is no date: shown as no value
      }
    }
    ShowNull(!has_value);
    box_->setDateTime(t);
  }
};

class CheckBinding : public EditorBinding {
 public:
  CheckBinding(BindingSet& set, QCheckBox* box, std::string field)
      : EditorBinding(set, box, std::move(field)), box_(box) {
    // Qt raises clicked for the user's click but not for setCheckState. A click is a complete
    // edit, so it is marked and finished at once.
    connect(box, &QCheckBox::clicked, this, [this] {
      Changed();
      Finished();
    });
  }
  Variant Read() const override {
    if (box_->checkState() == Qt::PartiallyChecked) return Variant::MakeNull();
    return Variant(box_->checkState() == Qt::Checked);
  }

 protected:
  void Show(const CellView& cell) override {
    bool null = cell.type == DataType::kNull || cell.type == DataType::kEmpty;
    // A field with a value gets a two-state box, so clicking cannot turn it into NULL; one shown
    // as NULL has all three states until the next Show.
    box_->setTristate(null);
    box_->setCheckState(null ? Qt::PartiallyChecked
                             : (cell.ToVariant().ToBool() ? Qt::Checked : Qt::Unchecked));
  }
  void SetReadOnly(bool read_only) override { box_->setEnabled(!read_only); }

 private:
  QCheckBox* box_;
};

// A combo box stores an item's data when the item has some, else its text.
class ComboBinding : public EditorBinding {
 public:
  ComboBinding(BindingSet& set, QComboBox* box, std::string field)
      : EditorBinding(set, box, std::move(field)), box_(box) {
    connect(box, &QComboBox::activated, this, [this] {
      Changed();
      Finished();
    });
    // lineEdit() is null unless the box is editable, so a box must be editable before it is bound
    // for typed text to be noticed.
    if (QLineEdit* edit = box->lineEdit()) {
      connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
      connect(edit, &QLineEdit::editingFinished, this, [this] { Finished(); });
    }
  }
  Variant Read() const override {
    int index = box_->currentIndex();
    QVariant data = index >= 0 ? box_->itemData(index) : QVariant();
    // The text is compared too because typing in an editable box can leave the index on the old
    // item. With an item "Germany" whose data is "DE", Read gives "DE"; with "Germ" typed over it,
    // Read gives "Germ".
    if (data.isValid() && box_->currentText() == box_->itemText(index))
      return Variant(data.toString().toStdString());
    return TextValue(box_->currentText());
  }

 protected:
  void Show(const CellView& cell) override {
    QString text = CellText(cell);
    int index = IsNull(cell) || cell.type == DataType::kEmpty ? -1 : Find(text);
    box_->setPlaceholderText(IsNull(cell) ? NullText() : QString());
    box_->setCurrentIndex(index);
    if (box_->isEditable() && index < 0) box_->setEditText(text);
  }
  void SetReadOnly(bool read_only) override { box_->setEnabled(!read_only); }

 private:
  // Matches the way Read stores: an item with data is compared by that data and not by its label,
  // so "DE" finds "Germany". The first of several equal items wins.
  int Find(const QString& text) const {
    for (int i = 0; i < box_->count(); ++i) {
      QVariant data = box_->itemData(i);
      if (data.isValid() ? data.toString() == text : box_->itemText(i) == text) return i;
    }
    return -1;
  }
  QComboBox* box_;
};

// The name is moved out of field only when the cast succeeds, so a failed try leaves it intact for
// the next kind. qobject_cast accepts subclasses too, so a QDateEdit is bound as a QDateTimeEdit.
template <class Binding, class Widget>
std::unique_ptr<EditorBinding> Try(BindingSet& set, QWidget* widget, std::string& field) {
  if (auto* w = qobject_cast<Widget*>(widget))
    return std::make_unique<Binding>(set, w, std::move(field));
  return nullptr;
}

}  // namespace

std::unique_ptr<EditorBinding> EditorBinding::Make(BindingSet& set, QWidget* widget,
                                                   std::string field) {
  std::unique_ptr<EditorBinding> b;
  if (!(b = Try<LineEditBinding, QLineEdit>(set, widget, field)) &&
      !(b = Try<PlainTextBinding, QPlainTextEdit>(set, widget, field)) &&
      !(b = Try<SpinBinding, QSpinBox>(set, widget, field)) &&
      !(b = Try<DoubleSpinBinding, QDoubleSpinBox>(set, widget, field)) &&
      !(b = Try<DateTimeBinding, QDateTimeEdit>(set, widget, field)) &&
      !(b = Try<CheckBinding, QCheckBox>(set, widget, field)))
    b = Try<ComboBinding, QComboBox>(set, widget, field);
  return b;
}

}  // namespace ostrel::qt
