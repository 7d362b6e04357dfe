// Bound editors: a BindingSet ties Qt editors on a form to fields of one data member
// of a bar. It is a data consumer of the bar's container (it is bound on
// construction and receives the member's recordset at once, and again after every
// DataMemberChanged) and a listener of the recordset it holds.
//
// Showing: every bound editor shows the current row's field after every move and
// after every change made elsewhere (MoveComplete, FieldChangeComplete,
// RecordChangeComplete). NULL shows distinctly: an empty editor with the grey
// placeholder "(null)" (line edits, text edits, combo boxes), the special text
// "(null)" (spin boxes, date edits) or the partial state of a check box. At BOF/EOF,
// with no recordset, or when the recordset lacks the field, editors are empty and
// read-only; so are editors of generated or non-updatable fields and of read-only
// recordsets.
//
// Writing: an editor writes its field when its editing finishes (editingFinished
// for line edits, spin boxes and date edits, focus leaving a plain text edit, a
// click on a check box, a choice in a combo box), and only when the user changed it.
// The recordset then sends its first-change notification, which the bar turns into
// BeforeUpdate. A write the host refuses puts the field's value back into the
// editor. A value the field cannot take (text in a number field, say) is shown in
// the message box and stays in the editor, which keeps its pending change and gets
// the focus back; nothing is lost.
//
// CommitPending writes every changed editor of every BindingSet of a container; the
// bar calls it before each toolbar command and shortcut, and grids before they move
// the bar, so typed text is never dropped by a move. DiscardPending throws the
// changed editors' text away (they show their fields again); the bar calls it
// before Undo, which must work whatever was typed.
//
// Ownership: the set does not own its editors; an editor destroyed first simply
// drops out. Unbinds itself from the container (if still alive) when destroyed.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/platform/container.h"
#include "ostrel/qt/qt_container.h"
#include "ostrel/recordset.h"

class QWidget;

namespace ostrel::qt {

class EditorBinding;

class BindingSet : public QObject, public platform::DataConsumer, public RecordsetListener {
  Q_OBJECT
 public:
  BindingSet(QtContainer* container, std::string data_member = {}, QObject* parent = nullptr);
  ~BindingSet() override;

  // Binds `editor` (QLineEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QCheckBox,
  // QDateEdit/QDateTimeEdit or QComboBox) to the field named `field`. Throws
  // kErrInvalidArgument for another kind of widget and kErrItemNotFound when the
  // recordset held has no such field.
  void bind(QWidget* editor, const std::string& field);
  void unbind(QWidget* editor);

  // Writes every changed editor; false when one could not be written (the user has
  // been told, and the editor keeps its text).
  bool commit();
  static bool CommitPending(const QtContainer* container);
  // Shows the field's value again in every changed editor.
  void discard();
  static void DiscardPending(const QtContainer* container);

  const RecordsetPtr& recordset() const { return rs_; }
  const std::string& dataMember() const { return member_; }

  // platform::DataConsumer
  void TakeRecordset(const RecordsetPtr& recordset) override;
  // RecordsetListener
  void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override;
  void FieldChangeComplete(std::size_t field, Recordset*) override;
  void RecordChangeComplete(EventReasonEnum, Recordset*) override;

 private:
  friend class EditorBinding;
  void ShowAll();
  void Show(EditorBinding& binding);
  bool WriteEditor(EditorBinding& binding);
  void Resolve(EditorBinding& binding);
  void Detach();

  QPointer<QtContainer> container_;
  std::string member_;
  RecordsetPtr rs_;
  Recordset::ConnectionId connection_ = 0;
  std::vector<std::unique_ptr<EditorBinding>> editors_;
  EditorBinding* writing_ = nullptr;  // the editor whose write is under way
  bool reporting_ = false;            // a failed write is being shown
};

}  // namespace ostrel::qt
