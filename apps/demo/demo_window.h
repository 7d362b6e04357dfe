// The demo's main window: the Ostrel bar on top, a labelled bound editor for every
// field of the recordset, a grid of all records that follows the current row, a
// second grid bound to "Conflict" that shows what the last "Update Batch, Show
// Conflicts" handed back, a status line ("Record 3 of 250 · 2 pending changes")
// and actions for the update type, UpdateBatch, UpdateBatchConf, RefreshData and
// About. Closing with pending changes asks whether to send them, discard them or
// stay.
//
// Child widgets carry object names so that tests find them: "bar", "grid",
// "conflicts", "status" and "field_NAME" for each field's editor.
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <memory>
#include <optional>
#include <string>

#include "demo_options.h"
#include "ostrel/error.h"
#include "ostrel/platform/container.h"

class QActionGroup;
class QMenu;
class QToolBar;

namespace ostrel {
class OstrelWidget;
class Ostrel;
}  // namespace ostrel

namespace ostrel::demo {

class StatusWatch;
class FirstOpenDatabase;

class DemoWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Sets the bar up from `options`; nothing is loaded yet, so the window can show
  // at once.
  explicit DemoWindow(const DemoOptions& options, QWidget* parent = nullptr);
  ~DemoWindow() override;

  // Binds the grids and the field editors, which opens the record source (with its
  // progress on the bar). Returns the failure of the open, or nothing once it is
  // loaded; later reloads show their failures in the bar's message box as usual.
  std::optional<Error> Load();

  // Lays the window out off screen at its usual size, lets pending timers run and
  // writes it to `path` as PNG. Returns 0, or 1 after printing why it failed.
  int SaveScreenshot(const QString& path);

  // The status line as shown.
  QString statusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildBar(const DemoOptions& options);
  void BuildForm();
  void BuildActions();
  void BuildUpdateTypeActions(QToolBar& tools);
  void AddBarCommands(QMenu& records);
  void RefreshStatus();
  void SendBatch();
  void SendBatchShowConflicts();
  void Refresh();
  void SetUpdateType(int type);
  // Asks what to do with pending changes before they would be lost; true when the
  // caller may go on (they were sent or the user let them go).
  bool SettlePending(const QString& question);
  std::size_t PendingCount() const;
  // Writes what was typed into the bound editors; false when one refused (the
  // user has been told).
  bool CommitEditors();
  ostrel::Ostrel& control() const;

  OstrelWidget* bar_ = nullptr;
  std::shared_ptr<FirstOpenDatabase> database_;
  QGridLayout* fields_layout_ = nullptr;
  QTableView* grid_ = nullptr;
  QTableView* conflicts_ = nullptr;
  QSplitter* conflict_tab_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QActionGroup* update_types_ = nullptr;
  std::unique_ptr<StatusWatch> watch_;
};

}  // namespace ostrel::demo
