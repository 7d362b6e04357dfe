// One bound editor per kind of Qt widget: how it shows a field's value (NULL
// included), how it reads the user's value back, and which of its signals mark it
// changed and finish its editing. Used by BindingSet only.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/recordset.h"

namespace ostrel::qt {

class BindingSet;

// What an editor or a grid cell shows for NULL.
inline QString NullText() {
  return QCoreApplication::translate("ostrel::qt::Values", "(null)");
}

class EditorBinding : public QObject {
 public:
  EditorBinding(BindingSet& set, QWidget* widget, std::string field)
      : set_(set), widget_(widget), field_(std::move(field)) {}
  // A binding for `widget`'s kind, or null for a widget that cannot be bound.
  static std::unique_ptr<EditorBinding> Make(BindingSet& set, QWidget* widget, std::string field);

  QWidget* widget() const { return widget_; }
  const std::string& field() const { return field_; }
  static constexpr std::size_t kUnresolved = static_cast<std::size_t>(-1);
  std::size_t column = kUnresolved;
  bool dirty = false;
  // The bound column (none while unresolved); how values show and read back.
  void setInfo(std::optional<ColumnInfo> info);
  const std::optional<ColumnInfo>& info() const { return info_; }

  // Shows `cell` (kEmpty: no row). Change signals raised meanwhile are ignored.
  void Display(const CellView& cell, bool read_only);
  // The user's value; null for an emptied editor.
  virtual Variant Read() const = 0;

 protected:
  virtual void Show(const CellView& cell) = 0;
  virtual void SetReadOnly(bool read_only) = 0;
  virtual void InfoChanged() {}
  // Makes a text editor look read-only (the window's colour behind its text, the
  // host's own palette back once it is editable again).
  void LookReadOnly(bool read_only);
  // For the signal handlers of the kinds.
  void Changed();
  void Finished();
  bool loading() const { return loading_; }

 private:
  BindingSet& set_;
  QPointer<QWidget> widget_;
  std::string field_;
  std::optional<ColumnInfo> info_;
  bool loading_ = false;
  bool greyed_ = false;
  QPalette palette_;  // the editor's palette before it was greyed
};

// Text of a cell for an editor: numbers and text without a detour through Variant.
QString CellText(const CellView& cell);

}  // namespace ostrel::qt
