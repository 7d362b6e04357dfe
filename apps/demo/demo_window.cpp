// The demo's main window: builds the bar, the generated field editors, the two
// grids and the actions, and keeps the status line current.
#include "demo_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdio>

#include "field_editors.h"
#include "ostrel/ostrel.h"
#include "ostrel/qt/binding_set.h"
#include "ostrel/qt/conflict_panel.h"
#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/pending_view.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "status_text.h"
#include "status_watch.h"

namespace ostrel::demo {
namespace {

constexpr int kFieldPairsPerRow = 2;
constexpr int kMaxColumnWidth = 320;

QTableView* MakeGrid(const char* name) {
  auto* view = new QTableView;
  view->setObjectName(name);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->horizontalHeader()->setStretchLastSection(true);
  // Columns as wide as their contents (once bound), but one long text does not push
  // the others out of sight (its cells end in an ellipsis).
  view->horizontalHeader()->setMaximumSectionSize(kMaxColumnWidth);
  return view;
}

// Binding a grid to the default data member opens the record source.
void AttachGrid(OstrelWidget& bar, const std::string& data_member, QTableView& view) {
  bar.createModel(data_member, &view)->attachView(&view);
  view.resizeColumnsToContents();
}

// Where the data comes from, for the status line; never shows a password.
QString DescribeSource(const DemoOptions& options) {
  QString source = QString::fromStdString(options.source);
  if (!options.server.empty()) {
    QString server = QString::fromStdString(options.server);
    return source + " on ostrel-server " + server.mid(server.lastIndexOf('@') + 1);
  }
  const std::string& c = options.connect;
  if (c.rfind("postgres", 0) == 0 || c.find('=') != std::string::npos)
    return source + " in PostgreSQL";
  QString file = QString::fromStdString(c.rfind("sqlite:", 0) == 0 ? c.substr(7) : c);
  return source + " in SQLite " + file.mid(file.lastIndexOf('/') + 1);
}

// Runs `action`, showing an ostrel::Error in a message box instead of letting it
// reach the event loop.
template <class F>
void Guarded(QWidget* parent, F&& action) {
  try {
    action();
  } catch (const Error& e) {
    QMessageBox::warning(parent, QStringLiteral("Ostrel demo"),
                         QString::fromStdString(e.Description()));
  }
}

}  // namespace

// The bar's Database: while `reporting`, a failed open is kept for Load to hand back
// (main() reports it with the exit status) instead of the bar's message box, and the
// bar gets no recordset. Later opens fail as usual.
class FirstOpenDatabase : public corvel::Database {
 public:
  RecordsetPtr OpenRecordset(const std::string& source) override {
    if (!reporting) return Database::OpenRecordset(source);
    try {
      return Database::OpenRecordset(source);
    } catch (const Error& e) {
      failure = e.Description();
      return nullptr;
    }
  }
  bool reporting = false;
  std::optional<std::string> failure;
};

DemoWindow::DemoWindow(const DemoOptions& options, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(
      QStringLiteral("Ostrel demo \u2014 %1").arg(QString::fromStdString(options.source)));
  BuildBar(options);
  BuildForm();
  statusBar()->addPermanentWidget(new QLabel(DescribeSource(options)));
  BuildActions();
  RefreshStatus();
}

DemoWindow::~DemoWindow() = default;

std::optional<std::string> DemoWindow::Load() {
  // The grid is bound (and shown) before the open, so that the open's first rows
  // appear in it while the rest streams in; the open loads the recordset whose
  // fields the editors need, and every later consumer shares it.
  const QString source = bar_->RecordSource();
  bar_->setRecordSource(QString());  // nothing to open while the grid binds
  AttachGrid(*bar_, "", *grid_);
  bar_->setRecordSource(source);
  database_->reporting = true;
  bar_->RefreshData();
  database_->reporting = false;
  grid_->resizeColumnsToContents();
  AttachGrid(*bar_, "Conflict", *conflicts_);
  if (database_->failure) return database_->failure;
  watch_ = std::make_unique<StatusWatch>(
      bar_->container(), [this] { QTimer::singleShot(0, this, &DemoWindow::RefreshStatus); });
  if (RecordsetPtr rs = bar_->bindings().recordset()) {
    if (QWidget* first = AddFieldEditors(bar_->bindings(), *rs, *fields_layout_, kFieldPairsPerRow))
      first->setFocus();
  }
  RefreshStatus();
  return std::nullopt;
}

ostrel::Ostrel& DemoWindow::control() const {
  return bar_->bar();
}

void DemoWindow::BuildBar(const DemoOptions& options) {
  database_ = std::make_shared<FirstOpenDatabase>();
  bar_ = new OstrelWidget(nullptr, [db = database_] { return db; });
  bar_->setObjectName("bar");
  // The order in which the component restores its saved settings.
  bar_->setServer(QString::fromStdString(options.server));
  bar_->setConnect(QString::fromStdString(options.connect));
  bar_->setRecordSource(QString::fromStdString(options.source));
  bar_->setUpdateType(options.update_type);
  bar_->setFetchMetaData(true);  // an updatable recordset
  bar_->setConfirmDelete(true);
}

void DemoWindow::BuildForm() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(bar_);

  grid_ = MakeGrid("grid");
  conflicts_ = MakeGrid("conflicts");
  auto* fields = new QGroupBox(QStringLiteral("Current record"));
  fields_layout_ = new QGridLayout(fields);
  layout->addWidget(fields);

  // Conflicts: the panel that resolves them, above the rows as the server sent them.
  auto* panel = new ConflictPanel(*bar_);
  panel->setObjectName("conflict_panel");
  conflict_tab_ = new QSplitter(Qt::Vertical);
  conflict_tab_->addWidget(panel);
  conflict_tab_->addWidget(conflicts_);
  conflict_tab_->setStretchFactor(0, 3);
  auto* pending = new PendingView(*bar_);
  pending->setObjectName("pending_view");
  tabs_ = new QTabWidget;
  tabs_->addTab(grid_, QStringLiteral("All records"));
  tabs_->addTab(conflict_tab_, QStringLiteral("Conflicts"));
  tabs_->addTab(pending, QStringLiteral("Pending changes"));
  layout->addWidget(tabs_, 1);
  // A send that met conflicts offers their resolution at once.
  connect(bar_, &OstrelWidget::conflictsChanged, this, [this] {
    if (control().Conflicts().UnresolvedCount() > 0) tabs_->setCurrentWidget(conflict_tab_);
  });
  setCentralWidget(central);

  status_ = new QLabel;
  status_->setObjectName("status");
  statusBar()->addWidget(status_, 1);
}

void DemoWindow::BuildActions() {
  auto* records = menuBar()->addMenu(QStringLiteral("&Records"));
  auto* tools = addToolBar(QStringLiteral("Records"));
  tools->setObjectName("actions");
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tools->setMovable(false);
  auto add = [&](const char* name, const QString& text, const QKeySequence& keys,
                 void (DemoWindow::*slot)()) {
    QAction* action = records->addAction(text, this, slot);
    action->setObjectName(name);
    action->setShortcut(keys);
    tools->addAction(action);
  };
  // F9 sends, as in mail programs; Ctrl+U would be a bound editor's own key (underline,
  // and delete the line on X11).
  add("action_update_batch", QStringLiteral("&Update Batch"), QKeySequence(Qt::Key_F9),
      &DemoWindow::SendBatch);
  add("action_update_batch_conf", QStringLiteral("Update Batch, Show &Conflicts"),
      QKeySequence(Qt::SHIFT | Qt::Key_F9), &DemoWindow::SendBatchShowConflicts);
  add("action_refresh", QStringLiteral("&Refresh Data"), QKeySequence::Refresh,
      &DemoWindow::Refresh);
  AddBarCommands(*records);
  records->addSeparator();
  records->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);
  BuildUpdateTypeActions(*tools);
  auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About Ostrel"), this,
                                   [this] { Guarded(this, [this] { control().AboutBox(); }); });
  about->setObjectName("action_about");
}

// The bar's eight commands with their keys. The keys stay the bar's (the menu shows
// them after a tab, registering no shortcut of its own); choosing an entry clicks the
// button.
void DemoWindow::AddBarCommands(QMenu& records) {
  records.addSeparator();
  const struct {
    const char* key;
    const char* text;
  } commands[] = {
      {"First", "&First record"}, {"Previous", "&Previous record"}, {"Next", "&Next record"},
      {"Last", "&Last record"},   {"Add", "&Add record"},           {"Delete", "&Delete record"},
      {"Save", "&Save record"},   {"Undo", "Cancel c&hanges"},
  };
  for (const auto& c : commands) {
    QString text = QString::fromUtf8(c.text) + '\t' +
                   OstrelWidget::shortcut(c.key).toString(QKeySequence::NativeText);
    QAction* action = records.addAction(text, this, [this, key = c.key] {
      if (QAction* button = bar_->toolbar().action(key)) button->trigger();
    });
    action->setObjectName(QStringLiteral("action_bar_%1").arg(QLatin1String(c.key)));
  }
}

void DemoWindow::BuildUpdateTypeActions(QToolBar& tools) {
  auto* options = menuBar()->addMenu(QStringLiteral("&Options"));
  tools.addSeparator();
  update_types_ = new QActionGroup(this);
  const struct {
    const char* name;
    const char* text;
    const char* tip;
    int type;
  } types[] = {
      {"action_type_batch", "Batch updates", "Keep changes until Update Batch (UpdateTypeBatch)",
       UpdateTypeBatch},
      {"action_type_current", "Immediate updates",
       "Send each change to the database at once (UpdateTypeCurrent)", UpdateTypeCurrent},
  };
  for (const auto& t : types) {
    QAction* action = options->addAction(QString::fromUtf8(t.text));
    action->setObjectName(t.name);
    action->setToolTip(QString::fromUtf8(t.tip));
    action->setCheckable(true);
    action->setChecked(control().UpdateType() == t.type);
    update_types_->addAction(action);
    tools.addAction(action);
    connect(action, &QAction::triggered, this, [this, type = t.type] { SetUpdateType(type); });
  }
}

QString DemoWindow::statusText() const {
  return status_->text();
}

void DemoWindow::RefreshStatus() {
  status_->setText(QString::fromStdString(StatusText(control().Recordset().get())));
}

std::size_t DemoWindow::PendingCount() const {
  RecordsetPtr rs = control().Recordset();
  return rs ? rs->PendingCount() : 0;
}

bool DemoWindow::CommitEditors() {
  return bar_->commitEditors();
}

void DemoWindow::SendBatch() {
  if (!CommitEditors()) return;
  control().UpdateBatch();
  RefreshStatus();
}

void DemoWindow::SendBatchShowConflicts() {
  if (!CommitEditors()) return;
  control().UpdateBatchConf();
  RecordsetPtr conflicts = control().ConflictRecordset();
  if (conflicts && conflicts->RecordCount() > 0) {
    conflicts_->resizeColumnsToContents();
    tabs_->setCurrentWidget(conflict_tab_);
  }
  RefreshStatus();
}

// With changes pending, the user chooses: keep them over the reload (applied again
// by key; what someone else changed meanwhile comes back as a conflict), or drop them.
void DemoWindow::Refresh() {
  if (!CommitEditors()) return;
  if (std::size_t pending = PendingCount()) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Ostrel demo"),
                    QStringLiteral("Refreshing reloads the records from the database.\n\n%1 "
                                   "change(s) have not been sent yet. Keep them on the fresh "
                                   "records (any that someone else changed meanwhile come "
                                   "back as conflicts to resolve), or discard them?")
                        .arg(pending),
                    QMessageBox::NoButton, this);
    QPushButton* keep = box.addButton(QStringLiteral("&Keep my changes"), QMessageBox::AcceptRole);
    QPushButton* discard =
        box.addButton(QStringLiteral("&Discard my changes"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(QStringLiteral("S&tay"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == keep) {
      Guarded(this, [this] { control().RefreshKeepingChanges(); });
      RefreshStatus();
      return;
    }
    if (box.clickedButton() != discard) return;
    Guarded(this, [this] { control().RevertAllChanges(); });
  }
  Guarded(this, [this] { control().RefreshData(); });
  // The conflicts of the last Update Batch, Show Conflicts were against the rows just
  // replaced: they no longer apply, so the view lets them go (the bar's
  // ConflictRecordset keeps them until the next UpdateBatchConf).
  if (auto* conflicts = qobject_cast<qt::RecordsetModel*>(conflicts_->model()))
    conflicts->setRecordset(nullptr);
  RefreshStatus();
}

void DemoWindow::SetUpdateType(int type) {
  control().setUpdateType(type);
  RefreshStatus();
}

bool DemoWindow::SettlePending(const QString& question) {
  std::size_t pending = PendingCount();
  if (pending == 0) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Ostrel demo"),
                  QStringLiteral("%1\n\n%2 change(s) have not been sent to the database yet.")
                      .arg(question)
                      .arg(pending),
                  QMessageBox::NoButton, this);
  QPushButton* send = box.addButton(QStringLiteral("&Send changes"), QMessageBox::AcceptRole);
  QPushButton* discard =
      box.addButton(QStringLiteral("&Discard changes"), QMessageBox::DestructiveRole);
  QPushButton* stay = box.addButton(QStringLiteral("S&tay"), QMessageBox::RejectRole);
  box.setDefaultButton(send);
  box.setEscapeButton(stay);
  box.exec();
  if (box.clickedButton() == send) {
    control().UpdateBatch();  // shows what failed; what failed stays pending
    RefreshStatus();
    return PendingCount() == 0;
  }
  if (box.clickedButton() == discard) {
    Guarded(this, [this] {
      if (RecordsetPtr rs = control().Recordset()) rs->CancelBatch();
    });
    return true;
  }
  return false;
}

void DemoWindow::closeEvent(QCloseEvent* event) {
  if (CommitEditors() && SettlePending(QStringLiteral("The form is closing.")))
    event->accept();
  else
    event->ignore();
}

int DemoWindow::SaveScreenshot(const QString& path) {
  resize(1100, 720);
  show();
  // Let the bar's one-shot timers and the layout settle.
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  if (!grab().save(path, "PNG")) {
    std::fprintf(stderr, "ostrel-demo: cannot write the screenshot %s\n", qPrintable(path));
    return 1;
  }
  return 0;
}

}  // namespace ostrel::demo
