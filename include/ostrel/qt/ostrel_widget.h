// ostrel::OstrelWidget: the Ostrel bar as a Qt widget. It owns the component and its
// Qt platform; its toolbar is docked to the top and covers the whole widget
// (every resize reaches the component's Resize).
//
// Settings: the six saved settings are Q_PROPERTYs (Server, Connect, RecordSource,
// Enabled, UpdateType, FetchMetaData), so a form designer's .ui file stores them and
// setupUi applies them through the component's own puts. "Enabled" enables the
// toolbar only (its C++ setter is setBarEnabled, so QWidget::setEnabled keeps its
// meaning). readProperties/writeProperties keep them in QSettings at run time.
//
// Events: BeforeInsert, BeforeUpdate, BeforeDelete and BeforeUndo are Qt signals
// carrying a ChangeRequest by reference; a slot connected directly (the default
// within the GUI thread) may change its status (cancel()) and its rs. C++ hosts may
// use the component's own events instead (bar().BeforeUpdate.Connect(...)); both
// see the same arguments, in connection order.
//
// Keyboard: the buttons answer these shortcuts while the bar's window is active
// (chosen so that no bound editor uses them for its own editing):
//   Alt+Home first row       Alt+PgUp previous row     Alt+PgDown next row
//   Alt+End last row         Ctrl+N add                Alt+Delete delete
//   Ctrl+S save              Esc undo (cancel changes)
// A shortcut acts exactly like a click on its button: nothing happens while the
// button or the bar is disabled, and the changed bound editors are written first;
// when one of them cannot be written (a value its field cannot take), the command
// does not run and the editor keeps its text. With several bars in one window call
// setShortcutsEnabled(false) on all but one, as Qt ignores ambiguous shortcuts.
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

#include <QSettings>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  Q_PROPERTY(int UpdateType READ UpdateType WRITE setUpdateType)
  Q_PROPERTY(bool FetchMetaData READ FetchMetaData WRITE setFetchMetaData)
  Q_PROPERTY(bool ConfirmDelete READ ConfirmDelete WRITE setConfirmDelete)

 public:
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

  // Binds `editor` to `field` of the default data member (see BindingSet::bind).
  void bind(QWidget* editor, const std::string& field);
  qt::BindingSet& bindings();
  // Writes every changed bound editor of this bar; false when one refused.
  bool commitEditors();
  // A table model of `data_member`, owned by `parent` (this widget when null).
  qt::RecordsetModel* createModel(const std::string& data_member = {}, QObject* parent = nullptr);

  void setShortcutsEnabled(bool enabled);
  QSize sizeHint() const override;

 signals:
  void BeforeInsert(ostrel::ChangeRequest& request);
  void BeforeUpdate(ostrel::ChangeRequest& request);
  void BeforeDelete(ostrel::ChangeRequest& request);
  void BeforeUndo(ostrel::ChangeRequest& request);
  void conflictsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ConnectEvents();
  void AssignShortcuts();
  void AskBeforeDelete(ChangeRequest& request);

  qt::QtPlatform platform_;
  std::unique_ptr<Ostrel> bar_;
  std::unique_ptr<qt::BindingSet> bindings_;
  bool confirm_delete_ = false;
  DeleteQuestion ask_delete_;
};

}  // namespace ostrel
