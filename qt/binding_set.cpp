// BindingSet: keeps bound editors showing the current row and writes their changes.
#include "ostrel/qt/binding_set.h"

#include <QWidget>
#include <algorithm>

#include "editor_bindings.h"
#include "event_guard.h"
#include "ostrel/qt/recordset_model.h"
#include "ostrel/text.h"

namespace ostrel::qt {
namespace {

std::vector<BindingSet*>& LiveSets() {
  static std::vector<BindingSet*> sets;
  return sets;
}

}  // namespace

BindingSet::BindingSet(QtContainer* container, std::string data_member, QObject* parent)
    : QObject(parent), container_(container), member_(std::move(data_member)) {
  LiveSets().push_back(this);
  if (container_) container_->Bind(this, member_);
}

BindingSet::~BindingSet() {
  std::erase(LiveSets(), this);
  if (container_) container_->Unbind(this);
  Detach();
}

void BindingSet::Detach() {
  if (rs_) rs_->Unadvise(connection_);
  rs_.reset();
}

void BindingSet::bind(QWidget* editor, const std::string& field) {
  std::unique_ptr<EditorBinding> binding = EditorBinding::Make(*this, editor, field);
  if (!binding)
    throw Error(kErrInvalidArgument,
                "A " + std::string(editor ? editor->metaObject()->className() : "null widget") +
                    " cannot be bound; bind a line edit, text edit, spin box, date edit, check "
                    "box or combo box.");
  Resolve(*binding);
  if (rs_ && binding->column == EditorBinding::kUnresolved)
    throw Error(kErrItemNotFound, "The recordset has no field \"" + field + "\" to bind.");
  unbind(editor);
  // Screen readers name the editor after its field unless the host named it.
  if (editor->accessibleName().isEmpty()) editor->setAccessibleName(DisplayName(field));
  EditorBinding* raw = binding.get();
  connect(editor, &QObject::destroyed, this, [this, raw] {
    std::erase_if(editors_, [raw](const auto& b) { return b.get() == raw; });
  });
  editors_.push_back(std::move(binding));
  ShowAll();
}

void BindingSet::unbind(QWidget* editor) {
  std::erase_if(editors_, [editor](const auto& b) { return b->widget() == editor; });
}

void BindingSet::Resolve(EditorBinding& binding) {
  binding.column = EditorBinding::kUnresolved;
  std::optional<ColumnInfo> info;
  if (rs_) {
    const std::vector<ColumnInfo>& columns = rs_->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (text::EqualsIgnoreCase(columns[i].name, binding.field())) {
        binding.column = i;
        info = columns[i];
      }
  }
  binding.setInfo(std::move(info));
}

void BindingSet::TakeRecordset(const RecordsetPtr& recordset) {
  if (recordset == rs_) return ShowAll();
  Detach();
  rs_ = recordset;
  if (rs_) connection_ = rs_->Advise(this);
  for (auto& b : editors_)
    Resolve(*b);
  ShowAll();
}

void BindingSet::ShowAll() {
  for (auto& b : editors_)
    if (b.get() != writing_) Show(*b);
}

// A value the editor cannot show (a decimal with a fraction in a spin box, say), or a
// row that cannot be read, shows as no value, read-only.
void BindingSet::Show(EditorBinding& binding) {
  try {
    bool on_row = rs_ && !rs_->Bof() && !rs_->Eof();
    if (!on_row || binding.column == EditorBinding::kUnresolved) {
      binding.Display(CellView(), true);
      return;
    }
    bool read_only = rs_->IsReadOnly() || !IsUserEditable(rs_->Columns()[binding.column]);
    binding.Display(rs_->View(binding.column), read_only);
  } catch (const Error&) {
    binding.Display(CellView(), true);
  }
}

bool BindingSet::WriteEditor(EditorBinding& binding) {
  if (!binding.dirty || writing_ || reporting_) return !binding.dirty;
  if (!rs_ || rs_->Bof() || rs_->Eof() || binding.column == EditorBinding::kUnresolved) {
    binding.dirty = false;  // nothing to write to; the next display replaces the text
    return true;
  }
  writing_ = &binding;
  std::exception_ptr failure;
  try {
    rs_->setValue(binding.column, binding.Read());
  } catch (const Error& e) {
    if (e.Number() != kErrOperationCancelled) failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  writing_ = nullptr;
  if (failure) {
    // The message box takes the focus, and an editor losing it finishes its edit:
    // no second write (and second message) while this one is shown.
    reporting_ = true;
    ReportUnhandled(failure);
    reporting_ = false;
    if (QWidget* w = binding.widget()) w->setFocus();
    return false;
  }
  // The stored value, as the field converted it (a refused write undone); other
  // editors' typed text stays until they are written.
  for (auto& b : editors_)
    if (b.get() == &binding || !b->dirty) Show(*b);
  return true;
}

bool BindingSet::commit() {
  bool ok = true;
  for (auto& b : editors_)
    if (b->dirty) ok = WriteEditor(*b) && ok;
  return ok;
}

bool BindingSet::CommitPending(const QtContainer* container) {
  std::vector<BindingSet*> sets = LiveSets();  // a commit may create or destroy sets
  bool ok = true;
  for (BindingSet* set : sets)
    if (std::find(LiveSets().begin(), LiveSets().end(), set) != LiveSets().end() &&
        set->container_ == container)
      ok = set->commit() && ok;
  return ok;
}

void BindingSet::discard() {
  for (auto& b : editors_)
    if (b->dirty) Show(*b);
}

void BindingSet::DiscardPending(const QtContainer* container) {
  for (BindingSet* set : LiveSets())
    if (set->container_ == container) set->discard();
}

void BindingSet::MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) {
  ShowAll();
}

void BindingSet::FieldChangeComplete(std::size_t field, Recordset*) {
  for (auto& b : editors_)
    if (b->column == field && b.get() != writing_) Show(*b);
}

void BindingSet::RecordChangeComplete(EventReasonEnum, Recordset*) {
  ShowAll();
}

}  // namespace ostrel::qt
