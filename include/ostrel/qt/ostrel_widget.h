// ostrel::OstrelWidget: the Ostrel bar as a Qt widget. It owns the component and its
// Qt platform; its toolbar is docked to the top and covers the whole widget
// (every resize reaches the component's Resize).
//
// Settings: the six saved settings are Q_PROPERTYs (Server, Connect, RecordSource,
// Enabled, UpdateType, FetchMetaData), so a form designer's .ui file stores them and
// setupUi applies them through the component's own puts. In a .ui file each one
// carries stdset="0", so that uic sets it by name (setProperty) rather than through
// a setter named after it: "Enabled" enables the toolbar only (its C++ setter is
// setBarEnabled, so QWidget::setEnabled keeps its meaning). QWidget's own "enabled"
// is hidden from form designers, which therefore show one Enabled. UpdateType is
// the enumeration UpdateTypeValue, so designers offer its names; any integer is
// kept all the same. readProperties/writeProperties keep them in QSettings at run
// time.
//
// Events: BeforeInsert, BeforeUpdate, BeforeDelete and BeforeUndo are Qt signals
// carrying a ChangeRequest by reference; a slot connected directly (the default
// within the GUI thread) may change its status (cancel()) and its rs. C++ hosts may
// use the component's own events instead (bar().BeforeUpdate.Connect(...)); both
// see the same arguments, in connection order.
//
// Keyboard: the buttons answer these keys while the focus is inside the widget that
// holds the bar (its parent), and their tool tips name them:
//   Alt+Home first row       Ctrl+PgUp previous row    Ctrl+PgDown next row
//   Alt+End last row         Ctrl+N add                Ctrl+Shift+Del delete
//   Ctrl+S save              Esc undo (cancel changes)
// No editor Qt offers uses one of them for its own editing on any platform. They
// are not Qt shortcuts: an action or shortcut of the host on the same key wins, and
// a key that the focused widget asks for (ShortcutOverride) stays the widget's. A
// key acts exactly like a click on its button: nothing happens while the button or
// the bar is disabled, and the changed bound editors are written first; when one of
// them cannot be written (a value its field cannot take), the command does not run
// and the editor keeps its text. Undo (Esc) writes nothing: it throws the editors'
// text away. With several bars in one form call setShortcutsEnabled(false) on all
// but one.
//
// Conflicts and pending changes: conflictsChanged follows every change of
// bar().Conflicts() (a send that met conflicts, a resolution, a refresh keeping
// changes); ConflictPanel and PendingView show them. ConfirmDelete (off by default)
// asks the user before each row the bar is told to delete.
//
// Bound editors: bind(editor, field) binds to the default data member through the
// widget's own BindingSet; createModel() makes a table model of a data member ("" or
// "Conflict") for a QTableView. Bind after the settings are set: the first binding
// opens the recordset.
#pragma once

#include <QKeySequence>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/ostrel.h"
#include "ostrel/qt/qt_platform.h"

namespace ostrel {

namespace qt {
class BindingSet;
class QtToolbar;
class RecordsetModel;
}  // namespace qt

// The arguments of a Before… event: `rs` and `status` are the event's own by-
// reference arguments, `db` the component's corvel::Database.
struct ChangeRequest {
  RecordsetPtr& rs;
  DatabasePtr db;
  std::int32_t& status;
  void cancel() { status = adStatusCancel; }
  bool cancelled() const { return status == adStatusCancel; }
};

class OstrelWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Server READ Server WRITE setServer)
  Q_PROPERTY(QString Connect READ Connect WRITE setConnect)
  Q_PROPERTY(QString RecordSource READ RecordSource WRITE setRecordSource)
  Q_PROPERTY(bool Enabled READ Enabled WRITE setBarEnabled)
  Q_PROPERTY(UpdateTypeValue UpdateType READ updateTypeValue WRITE setUpdateTypeValue)
  Q_PROPERTY(bool FetchMetaData READ FetchMetaData WRITE setFetchMetaData)
  Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled DESIGNABLE false)
  Q_PROPERTY(bool ConfirmDelete READ ConfirmDelete WRITE setConfirmDelete)

 public:
  // The component's UpdateTypeEnum, for Qt's meta-object system; any int value is kept.
  enum UpdateTypeValue : int {
    UpdateTypeBatch = ostrel::UpdateTypeBatch,
    UpdateTypeCurrent = ostrel::UpdateTypeCurrent,
  };
  Q_ENUM(UpdateTypeValue)

  explicit OstrelWidget(QWidget* parent = nullptr,
                        DatabaseFactory database_factory = DefaultDatabaseFactory());
  ~OstrelWidget() override;

  QString Server();
  void setServer(const QString& value);
  QString Connect();
  void setConnect(const QString& value);
  QString RecordSource() const;
  void setRecordSource(const QString& value);
  bool Enabled() const;
  void setBarEnabled(bool value);
  int UpdateType() const;
  void setUpdateType(int value);
  UpdateTypeValue updateTypeValue() const { return UpdateTypeValue(UpdateType()); }
  void setUpdateTypeValue(UpdateTypeValue value) { setUpdateType(value); }
  bool FetchMetaData();
  void setFetchMetaData(bool value);

  bool ConfirmDelete() const { return confirm_delete_; }
  void setConfirmDelete(bool value) { confirm_delete_ = value; }
  // Asks the ConfirmDelete question; a QMessageBox by default. True deletes.
  using DeleteQuestion = std::function<bool(QWidget* parent, const QString& question)>;
  void setDeleteQuestion(DeleteQuestion ask) { ask_delete_ = std::move(ask); }

  // Settings in `settings` under `group`; failures throw ostrel::Error.
  void readProperties(QSettings& settings, const QString& group = {});
  void writeProperties(QSettings& settings, const QString& group = {});

  void AboutBox();
  Variant UpdateBatch(std::int32_t affect = adAffectAll);
  Variant UpdateBatchConf(std::int32_t affect = adAffectAll);
  void RefreshData();

  // The component itself, its toolbar (the Toolbar property) and its container.
  Ostrel& bar() { return *bar_; }
  qt::QtToolbar& toolbar();
  qt::QtContainer& container() { return platform_.qtContainer(); }
  // Runs the bar's server calls and shows their progress over the bar.
  qt::QtServerCalls& serverCalls() { return platform_.ServerCalls(); }

  // Binds `editor` to `field` of the default data member (see BindingSet::bind).
  void bind(QWidget* editor, const std::string& field);
  qt::BindingSet& bindings();
  // Writes every changed bound editor of this bar; false when one refused.
  bool commitEditors();
  // A table model of `data_member`, owned by `parent` (this widget when null).
  qt::RecordsetModel* createModel(const std::string& data_member = {}, QObject* parent = nullptr);

  void setShortcutsEnabled(bool enabled);
  bool shortcutsEnabled() const;
  // The key of the button `button_key` ("Next"), or an empty sequence.
  static QKeySequence shortcut(std::string_view button_key);
  QSize sizeHint() const override;
  // Room for every button with its whole 20 x 20 picture: a layout squeezes the
  // form's other widgets first.
  QSize minimumSizeHint() const override;

 signals:
  void BeforeInsert(ostrel::ChangeRequest& request);
  void BeforeUpdate(ostrel::ChangeRequest& request);
  void BeforeDelete(ostrel::ChangeRequest& request);
  void BeforeUndo(ostrel::ChangeRequest& request);
  void conflictsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Keys;
  void ConnectEvents();
  void ShowShortcutsInToolTips();
  bool BeforeClick(platform::Button& button);
  void AskBeforeDelete(ChangeRequest& request);

  qt::QtPlatform platform_;
  std::unique_ptr<Ostrel> bar_;
  Keys* keys_;
  std::unique_ptr<qt::BindingSet> bindings_;
  bool confirm_delete_ = false;
  DeleteQuestion ask_delete_;
};

}  // namespace ostrel
