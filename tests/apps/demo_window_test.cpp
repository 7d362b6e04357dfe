// The demo window over a real SQLite sample in a temporary folder: what the form
// shows after loading, an edit travelling in batch and in current mode, conflicts
// coming back into the second grid, and the question on closing with pending
// changes; then the same form, unchanged, over PostgreSQL (the test run's cluster)
// and over ostrel-server on a loopback port.
#include <gtest/gtest.h>

#include <qpa/qplatformtheme_p.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apps_backends.h"
#include "apps_test_support.h"
#include "demo_window.h"
#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "sample_database.h"

namespace ostrel::demo {
namespace {

// Writes `widget` as build/screenshots/<name>.png, to be looked at.
void SaveAppScreenshot(QWidget* widget, const char* name) {
  QDir().mkpath(QStringLiteral(OSTREL_SCREENSHOT_DIR));
  widget->grab().save(QStringLiteral(OSTREL_SCREENSHOT_DIR "/%1.png").arg(name));
}

// Counts the paint events a widget gets while alive.
struct PaintCounter : QObject {
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    count += event->type() == QEvent::Paint;
    return false;
  }
  int count = 0;
};

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnsureSample(db_)); }

  std::unique_ptr<DemoWindow> Open(int update_type = 0) {
    DemoOptions options;
    options.connect = "sqlite:" + db_.string();
    options.update_type = update_type;
    return Open(options);
  }
  // Unsaved changes are journalled in the test's own folder, never the user's.
  std::unique_ptr<DemoWindow> Open(DemoOptions options) {
    if (options.journal.empty()) options.journal = StateDir();
    auto window = std::make_unique<DemoWindow>(options);
    window->show();
    EXPECT_EQ(window->Load(), std::nullopt);
    return window;
  }
  std::string Db(const std::string& sql) { return QueryText(db_, sql); }
  std::string StateDir() const { return (dir_.path() / "state").string(); }

  // Waits (up to 10 s of event loop) for the status line to read `text`.
  static ::testing::AssertionResult StatusBecomes(DemoWindow& w, const char* text) {
    QString expected = QString::fromUtf8(text);
    if (QTest::qWaitFor([&] { return w.statusText() == expected; }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "status reads \"" << w.statusText().toStdString() << "\", not \"" << text << "\"";
  }

  // Types `text` over what the editor holds and finishes the edit with Return.
  static void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  static void Trigger(QWidget& window, const char* action) {
    QAction* a = window.findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }
  // Answers the next modal message box with the button whose text contains `label`.
  static void AnswerNextBox(const QString& label) {
    QTimer::singleShot(0, [label] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&').contains(label)) return b->click();
    });
  }

  TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "sample.db";
};

// The window is on screen before the open starts, and a long open shows its
// progress on the bar while the window keeps painting, the grid already showing
// the first rows; the picture of it is kept.
TEST_F(DemoWindowTest, TheWindowShowsAtOnceAndALongOpenShowsItsProgress) {
  DemoOptions options;
  options.connect = "sqlite:" + db_.string();
  options.journal = StateDir();
  options.source =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000) "
      "SELECT x AS id, 'customer ' || x AS name, 'city ' || (x % 500) AS city FROM c";
  DemoWindow w(options);
  w.resize(900, 500);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* bar = w.findChild<OstrelWidget*>("bar");
  bar->serverCalls().setProgressDelay(50);
  auto* grid = w.findChild<QTableView*>("grid");
  ASSERT_NE(grid, nullptr);
  QString shown;
  int grid_rows = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    qt::CallProgressPanel* panel = bar->serverCalls().panel();
    if (!shown.isEmpty() || !panel || !panel->isVisible()) return;
    QTest::qWait(200);
    shown = panel->toolTip();
    grid_rows = grid->model() ? grid->model()->rowCount() : 0;
    std::filesystem::create_directories(OSTREL_SCREENSHOT_DIR);
    w.grab().save(QStringLiteral(OSTREL_SCREENSHOT_DIR "/demo_loading.png"));
  });
  poll.start(20);
  EXPECT_EQ(w.Load(), std::nullopt);
  EXPECT_TRUE(shown.startsWith("Opening WITH RECURSIVE")) << shown.toStdString();
  EXPECT_GT(grid_rows, 0) << "the grid shows the first rows while the rest streams in";
  EXPECT_EQ(bar->bar().Recordset()->RecordCount(), 2000000);
}

TEST_F(DemoWindowTest, ShowsTheBarTheFirstCustomerAndTheGrid) {
  auto w = Open();
  EXPECT_NE(w->findChild<OstrelWidget*>("bar"), nullptr);
  auto* name = w->findChild<QLineEdit*>("field_name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), Db("SELECT name FROM customers WHERE id = 1"));
  EXPECT_EQ(w->findChild<QLineEdit*>("field_email")->text().toStdString(),
            Db("SELECT email FROM customers WHERE id = 1"));
  auto* id = w->findChild<QLineEdit*>("field_id");
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->isReadOnly()) << "the key is generated by the database";
  EXPECT_FALSE(name->isReadOnly());
  EXPECT_NE(w->findChild<QCheckBox*>("field_active"), nullptr);
  EXPECT_NE(w->findChild<QDateEdit*>("field_created"), nullptr);
  auto* grid = w->findChild<QTableView*>("grid");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->model()->rowCount(), kSampleCustomers);
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 no pending changes"));
}

TEST_F(DemoWindowTest, BatchModeKeepsEditsUntilUpdateBatch) {
  auto w = Open(0);
  Retype(w->findChild<QLineEdit*>("field_city"), "Testville");
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 1 pending change"));
  EXPECT_NE(Db("SELECT city FROM customers WHERE id = 1"), "Testville");
  Trigger(*w, "action_update_batch");
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Testville");
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 no pending changes"));
}

// A row whose edit was completed earlier stops being pending when a send is
// acknowledged: the grid's mark goes at once, without a move, as does the status.
TEST_F(DemoWindowTest, PendingMarksGoAtOnceWhenTheServerTakesTheBatch) {
  auto w = Open(0);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto* bar = w->findChild<OstrelWidget*>("bar");
  auto* grid = w->findChild<QTableView*>("grid");
  Retype(w->findChild<QLineEdit*>("field_city"), "Marked");
  QTest::mouseClick(bar->toolbar().widget()->widgetForAction(bar->toolbar().action("Next")),
                    Qt::LeftButton);
  auto mark = [&] { return grid->model()->headerData(0, Qt::Vertical).toString(); };
  ASSERT_EQ(mark(), "1*");
  QCoreApplication::processEvents();
  PaintCounter repaint(grid->verticalHeader()->viewport());
  QTest::keyClick(w->findChild<QLineEdit*>("field_city"), Qt::Key_F9);
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Marked");
  QCoreApplication::processEvents();
  EXPECT_EQ(mark(), "1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return repaint.count > 0; }, 2000))
      << "the grid did not repaint its marks";
  EXPECT_EQ(w->statusText(), "Record 2 of 250 \u00b7 no pending changes");
}

// A result that cannot be updated looks it and refuses typing before the first
// keystroke; Add says why nothing can be added.
TEST_F(DemoWindowTest, AReadOnlyResultLooksReadOnlyAndAddSaysWhy) {
  DemoOptions options;
  options.connect = "sqlite:" + db_.string();
  options.source = "SELECT city, count(*) AS n FROM customers GROUP BY city";
  auto w = Open(options);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto* city = w->findChild<QLineEdit*>("field_city");
  ASSERT_NE(city, nullptr);
  const QString shown = city->text();
  city->setFocus();
  QTest::keyClicks(city, "typed");
  QTest::keyClick(city, Qt::Key_Tab);
  EXPECT_EQ(city->text(), shown);
  EXPECT_TRUE(city->isReadOnly());
  EXPECT_EQ(city->palette().color(QPalette::Base), w->palette().color(QPalette::Window))
      << "a read-only field looks like an editable one";
  city->setFocus();
  SaveAppScreenshot(w.get(), "demo_read_only");

  QString text;
  QTimer::singleShot(0, [&text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      box->accept();
    }
  });
  auto* bar = w->findChild<OstrelWidget*>("bar");
  QTest::mouseClick(bar->toolbar().widget()->widgetForAction(bar->toolbar().action("Add")),
                    Qt::LeftButton);
  EXPECT_TRUE(text.contains("cannot be updated")) << text.toStdString();
  EXPECT_EQ(bar->bar().Recordset()->EditMode(), adEditNone);
}

// The Records menu lists the bar's commands with their keys and runs them.
TEST_F(DemoWindowTest, TheRecordsMenuListsTheBarsCommandsWithTheirKeys) {
  auto w = Open();
  QAction* next = w->findChild<QAction*>("action_bar_Next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->text(), "&Next record\tCtrl+PgDown");
  EXPECT_TRUE(next->shortcut().isEmpty()) << "the key is the bar's own";
  auto* menu = qobject_cast<QMenu*>(next->parent());
  ASSERT_NE(menu, nullptr);
  menu->popup(w->mapToGlobal(QPoint(0, 20)));
  QTest::qWait(20);
  SaveAppScreenshot(menu, "demo_records_menu");
  menu->close();
  next->trigger();
  EXPECT_EQ(w->findChild<OstrelWidget*>("bar")->bar().Recordset()->AbsolutePosition(), 2);
}

// A small window squeezes the fields and the grid, never the bar's pictures.
TEST_F(DemoWindowTest, AtASmallSizeTheBarKeepsEveryPictureWhole) {
  auto w = Open();
  w->resize(1600, 1000);
  QTest::qWait(20);
  SaveAppScreenshot(w.get(), "demo_1600x1000");
  w->resize(520, 380);
  QTest::qWait(20);
  auto* bar = w->findChild<OstrelWidget*>("bar");
  for (const char* key : {"First", "Previous", "Next", "Last", "Add", "Delete", "Save", "Undo"}) {
    QWidget* button = bar->toolbar().widget()->widgetForAction(bar->toolbar().action(key));
    ASSERT_NE(button, nullptr) << key;
    EXPECT_TRUE(button->isVisible()) << key << " went into the overflow menu";
    EXPECT_GE(button->height(), 20 + 2) << key;
    EXPECT_GE(button->width(), 20 + 2) << key;
    EXPECT_GE(bar->height(), button->geometry().bottom()) << key;
  }
  SaveAppScreenshot(w.get(), "demo_520x380");
}

TEST_F(DemoWindowTest, CurrentModeSendsEachEditOnceTheEventLoopRuns) {
  auto w = Open(1);
  Retype(w->findChild<QLineEdit*>("field_phone"), "(555) 555-0000");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Db("SELECT phone FROM customers WHERE id = 1") == "(555) 555-0000"; }, 10000))
      << "the edit did not reach the database once the event loop ran";
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 no pending changes"));
}

TEST_F(DemoWindowTest, ConflictsComeBackIntoTheConflictGridAndNothingIsLost) {
  auto w = Open(0);
  Retype(w->findChild<QLineEdit*>("field_city"), "Mine");
  Db("UPDATE customers SET city = 'Theirs' WHERE id = 1");
  ASSERT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Theirs");
  Trigger(*w, "action_update_batch_conf");
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Theirs");
  auto* conflicts = w->findChild<QTableView*>("conflicts");
  ASSERT_NE(conflicts, nullptr);
  EXPECT_EQ(conflicts->model()->rowCount(), 1);
  EXPECT_TRUE(conflicts->isVisible()) << "the conflicts tab is brought forward";
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 1 pending change"));

  AnswerNextBox("Discard");  // Refresh Data asks about the pending change first
  Trigger(*w, "action_refresh");
  EXPECT_EQ(conflicts->model()->rowCount(), 0) << "the old conflict is still shown";
  EXPECT_EQ(w->findChild<QLineEdit*>("field_city")->text(), "Theirs");
}

// A window gone without closing (as a crash leaves it) keeps its unsaved change in
// the journal; the next open of the same table offers it back above the bar, and
// Restore makes it pending again, ready to send.
TEST_F(DemoWindowTest, AnEditACrashLeftUnsavedIsOfferedBackOnTheNextOpen) {
  {
    auto w = Open(0);
    EXPECT_FALSE(w->findChild<QWidget*>("restore_bar")->isVisible());
    Retype(w->findChild<QLineEdit*>("field_city"), "Journalled");
    EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 1 pending change"));
  }  // destroyed, never closed: nothing sent, nothing asked
  EXPECT_NE(Db("SELECT city FROM customers WHERE id = 1"), "Journalled");

  auto again = Open(0);
  auto* offer = again->findChild<QWidget*>("restore_bar");
  ASSERT_TRUE(QTest::qWaitFor([&] { return offer->isVisible(); }, 10000));
  EXPECT_TRUE(again->findChild<QLabel*>("restore_message")->text().contains("1 unsaved change"));
  SaveAppScreenshot(again.get(), "demo_restore_offer");
  QTest::mouseClick(again->findChild<QPushButton*>("restore"), Qt::LeftButton);
  EXPECT_FALSE(offer->isVisible());
  EXPECT_TRUE(StatusBecomes(*again, "Record 1 of 250 \u00b7 1 pending change"));
  EXPECT_EQ(again->findChild<QLineEdit*>("field_city")->text(), "Journalled");
  Trigger(*again, "action_update_batch");
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Journalled");
}

TEST_F(DemoWindowTest, ClosingWithPendingChangesAsksToSendDiscardOrStay) {
  auto w = Open(0);
  Retype(w->findChild<QLineEdit*>("field_city"), "Pending");

  AnswerNextBox("Stay");
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(StatusBecomes(*w, "Record 1 of 250 \u00b7 1 pending change"));

  AnswerNextBox("Send");
  EXPECT_TRUE(w->close());
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Pending");
  w.reset();  // as the program ends: the next window may take the table's journal

  auto again = Open(0);
  Retype(again->findChild<QLineEdit*>("field_city"), "Dropped");
  AnswerNextBox("Discard");
  EXPECT_TRUE(again->close());
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Pending");
}

// Standard keys that name commands of an application, not editing: no editor acts on
// them. Every other standard key is taken to be some editor's own.
bool IsCommandKey(QKeySequence::StandardKey key) {
  switch (key) {
    case QKeySequence::HelpContents:
    case QKeySequence::WhatsThis:
    case QKeySequence::Open:
    case QKeySequence::Close:
    case QKeySequence::Save:
    case QKeySequence::SaveAs:
    case QKeySequence::New:
    case QKeySequence::Print:
    case QKeySequence::Quit:
    case QKeySequence::Preferences:
    case QKeySequence::Refresh:
    case QKeySequence::AddTab:
    case QKeySequence::NextChild:
    case QKeySequence::PreviousChild:
    case QKeySequence::Find:
    case QKeySequence::FindNext:
    case QKeySequence::FindPrevious:
    case QKeySequence::Replace:
    case QKeySequence::Back:
    case QKeySequence::Forward:
    case QKeySequence::FullScreen:
    case QKeySequence::Cancel:
      return true;
    default:
      return false;
  }
}

// Qt's table of standard keys holds every platform's bindings (Windows, macOS, X11,
// KDE, GNOME, CDE); none of the bar's or the demo's keys may be an editing key in it.
TEST_F(DemoWindowTest, NoKeyOfTheBarOrTheDemoIsAnEditingKeyOnAnyPlatform) {
  auto w = Open();
  std::vector<std::pair<QString, QKeySequence>> keys;
  for (const char* button : {"First", "Previous", "Next", "Last", "Add", "Delete", "Save", "Undo"})
    keys.emplace_back(button, OstrelWidget::shortcut(button));
  for (QAction* action : w->findChildren<QAction*>())
    for (const QKeySequence& key : action->shortcuts())
      keys.emplace_back(action->objectName(), key);
  ASSERT_GT(keys.size(), 10u);
  for (uint i = 0; i < QPlatformThemePrivate::numberOfKeyBindings; ++i) {
    const QKeyBinding& binding = QPlatformThemePrivate::keyBindings[i];
    if (IsCommandKey(binding.standardKey)) continue;
    for (const auto& [name, key] : keys)
      EXPECT_NE(key, QKeySequence(binding.shortcut))
          << name.toStdString() << " is standard key " << binding.standardKey << " on platforms 0x"
          << std::hex << binding.platform;
  }
}

// Pressed in each kind of editor the demo makes, no key of the demo changes its text.
TEST_F(DemoWindowTest, NoShortcutOfTheDemoEditsTheFocusedField) {
  auto w = Open();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto text = [](QWidget* editor) {
    if (auto* e = qobject_cast<QLineEdit*>(editor)) return e->text();
    if (auto* e = qobject_cast<QAbstractSpinBox*>(editor)) return e->text();
    return QString::number(qobject_cast<QCheckBox*>(editor)->checkState());
  };
  QWidget* editors[] = {w->findChild<QLineEdit*>("field_city"),
                        w->findChild<QDateEdit*>("field_created"),
                        w->findChild<QCheckBox*>("field_active")};
  for (QWidget* editor : editors) {
    ASSERT_NE(editor, nullptr);
    for (QAction* action : w->findChildren<QAction*>()) {
      if (action->shortcut().isEmpty() || action->shortcut() == QKeySequence::Quit) continue;
      editor->setFocus();
      QString before = text(editor);
      QTest::keySequence(editor, action->shortcut());
      QTest::qWait(1);
      EXPECT_EQ(text(editor), before) << editor->objectName().toStdString() << " changed by "
                                      << action->shortcut().toString().toStdString();
    }
  }
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"),
            w->findChild<QLineEdit*>("field_city")->text().toStdString());
}

// PostgreSQL: a database of its own in the test run's cluster, with a customers
// table made the way a user would make it.
TEST_F(DemoWindowTest, WorksUnchangedOverPostgreSql) {
  std::string conninfo = PgConninfo();
  if (conninfo.empty()) GTEST_SKIP() << "no PostgreSQL cluster (run through ctest)";
  const std::string db = "ostrel_demo_" + std::to_string(getpid());
  PgExec(conninfo, "DROP DATABASE IF EXISTS " + db);
  PgExec(conninfo, "CREATE DATABASE " + db);
  std::string demo_db = conninfo + " dbname=" + db;  // a later dbname wins
  PgExec(demo_db,
         "CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL, city text, "
         "credit_limit numeric(10,2), created date NOT NULL DEFAULT current_date, active "
         "boolean); INSERT INTO customers (name, city, credit_limit, active) VALUES "
         "('Ada Park', 'Salem', 2500, true), ('Bo Lind', 'Dover', 0, false)");
  {
    DemoOptions options;
    options.connect = demo_db;
    auto w = Open(options);
    EXPECT_EQ(w->findChild<QLineEdit*>("field_name")->text(), "Ada Park");
    EXPECT_TRUE(w->findChild<QLineEdit*>("field_id")->isReadOnly());
    EXPECT_EQ(w->findChild<QTableView*>("grid")->model()->rowCount(), 2);
    Retype(w->findChild<QLineEdit*>("field_city"), "Kingston");
    Trigger(*w, "action_update_batch");
    EXPECT_EQ(PgQuery(demo_db, "SELECT city FROM customers WHERE id = 1"), "Kingston");
  }
  PgExec(conninfo, "DROP DATABASE " + db);
}

// ostrel-server in front of the sample, reached with a token from OSTREL_TOKEN.
TEST_F(DemoWindowTest, WorksUnchangedOverOstrelServer) {
  const char* token = "demo-test-token-41c7";
  std::ofstream(dir_.path() / "server.conf")
      << "[server]\nport = 0\n[token desk]\nenv = OSTREL_DEMO_TEST_TOKEN\n"
      << "[source shop]\nconnect = sqlite:" << db_.string() << "\ntokens = desk\n";
  EnvGuard server_token("OSTREL_DEMO_TEST_TOKEN"), client_token("OSTREL_TOKEN");
  server_token.Set(token);
  client_token.Set(token);
  ServerChild server((dir_.path() / "server.conf").string());
  ASSERT_FALSE(server.url().empty()) << "ostrel-server did not start";

  DemoOptions options;
  options.server = server.url();
  options.connect = "shop";
  auto w = Open(options);
  EXPECT_EQ(w->findChild<QLineEdit*>("field_name")->text().toStdString(),
            Db("SELECT name FROM customers WHERE id = 1"));
  EXPECT_EQ(w->findChild<QTableView*>("grid")->model()->rowCount(), kSampleCustomers);
  Retype(w->findChild<QLineEdit*>("field_city"), "Remote Town");
  Trigger(*w, "action_update_batch");
  EXPECT_EQ(Db("SELECT city FROM customers WHERE id = 1"), "Remote Town");
}

}  // namespace
}  // namespace ostrel::demo
