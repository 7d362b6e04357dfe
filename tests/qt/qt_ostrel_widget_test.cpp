// The bar as a Qt widget over a real SQLite file: mouse clicks on every button,
// button states, typed edits reaching the disk, a host refusing a change through a
// signal, an open failure, shortcuts, settings as properties, and screenshots.
#include <gtest/gtest.h>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <map>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ostrel/qt/recordset_model.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

// A small data-entry form: the bar on top, two bound editors below it.
class Form : public QWidget {
 public:
  // Sets the data source and update type but binds and shows nothing; that waits for Open, so a
  // test can still connect slots or replace the connect string first.
  explicit Form(const test::SqliteFile& file, int update_type = UpdateTypeBatch) {
    auto* layout = new QVBoxLayout(this);
    bar = new OstrelWidget(this);
    file.Open(bar);
    bar->setUpdateType(update_type);
    layout->addWidget(bar);
    auto* fields = new QFormLayout;
    name = new QLineEdit(this);
    qty = new QSpinBox(this);
    // A QSpinBox stops at 99 by default and clamps what is above it, so without the wider range a
    // bound quantity of 150 would show as 99.
    qty->setMaximum(100000);
    fields->addRow("Name", name);
    fields->addRow("Quantity", qty);
    layout->addLayout(fields);
  }
  // Typing and focus changes need an active window, hence the wait. ASSERT_TRUE returns from this
  // function only: on failure the test is marked failed, but its body goes on.
  void Open() {
    bar->bind(name, "name");
    bar->bind(qty, "qty");
    resize(300, 110);
    show();
    activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(this));
  }
  // Presses the button the toolbar made for the action instead of triggering the action, so focus
  // and enabled state count as they do for a user. The null check comes first, so an action
  // without a button fails with its key as the message.
  void Click(const char* key) {
    QWidget* button = bar->toolbar().widget()->widgetForAction(bar->toolbar().action(key));
    ASSERT_TRUE(button && button->isVisible()) << key;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Collects the enabled states by key, so that one EXPECT_EQ compares them together and a
  // mismatch prints the whole map.
  std::map<std::string, bool> States() {
    std::map<std::string, bool> states;
    for (const char* key : {"First", "Previous", "Next", "Last", "Delete"})
      states[key] = bar->toolbar().action(key)->isEnabled();
    return states;
  }
  // Selecting all first makes the first key replace the old text. Real key events raise
  // textEdited, which setText would not. The focus stays in the editor, so the caller decides what
  // ends the edit: Tab, a click, a shortcut or a call on the bar.
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // Counts from 1 and goes through the recordset, so it may be called only after a successful
  // load.
  std::int64_t Position() { return bar->bar().Recordset()->AbsolutePosition(); }

  OstrelWidget* bar;
  QLineEdit* name;
  QSpinBox* qty;
};

using States = std::map<std::string, bool>;

TEST(OstrelWidget, ButtonStatesAfterLoadAndOnTheFirstLastAndOnlyRow) {
  test::SqliteFile file(3);
  Form form(file);
  form.Open();
  States first{
      {"First", false}, {"Previous", false}, {"Next", true}, {"Last", true}, {"Delete", true}};
  EXPECT_EQ(form.States(), first);  // after load the bar stands on the first row
  // Row 2 of 3 is the one with a neighbour on both sides, so here every command is on.
  form.Click("Next");
  EXPECT_EQ(
      form.States(),
      (States{
          {"First", true}, {"Previous", true}, {"Next", true}, {"Last", true}, {"Delete", true}}));
  form.Click("Last");
  EXPECT_EQ(form.States(), (States{{"First", true},
                                   {"Previous", true},
                                   {"Next", false},
                                   {"Last", false},
                                   {"Delete", true}}));

  // A single row is first and last at once: the four moves are off, while Delete still has a row
  // to act on.
  test::SqliteFile single(1);
  Form only(single);
  only.Open();
  EXPECT_EQ(only.States(), (States{{"First", false},
                                   {"Previous", false},
                                   {"Next", false},
                                   {"Last", false},
                                   {"Delete", true}}));
}

TEST(OstrelWidget, MouseClicksOnEveryButtonRunTheirCommands) {
  test::SqliteFile file(3);
  Form form(file, UpdateTypeCurrent);
  std::vector<std::string> events;
  // Makes a slot without parameters, which fits signals of any signature because Qt lets a slot
  // leave out trailing arguments. The name is captured by value, since the parameter is gone when
  // the signal fires.
  auto note = [&](const char* name) { return [&events, name] { events.push_back(name); }; };
  QObject::connect(form.bar, &OstrelWidget::BeforeInsert, note("insert"));
  QObject::connect(form.bar, &OstrelWidget::BeforeDelete, note("delete"));
  QObject::connect(form.bar, &OstrelWidget::BeforeUndo, note("undo"));
  form.Open();

  form.Click("Next");
  EXPECT_EQ(form.Position(), 2);
  EXPECT_EQ(form.name->text(), "item 2");
  form.Click("Last");
  EXPECT_EQ(form.Position(), 3);
  form.Click("Previous");
  EXPECT_EQ(form.Position(), 2);
  form.Click("First");
  EXPECT_EQ(form.Position(), 1);

  // The moves above ended on row 1, so Undo has to bring back "item 1".
  form.Type(form.name, "typed, then undone");
  form.Click("Undo");
  EXPECT_EQ(form.name->text(), "item 1");
  QTest::qWait(10);  // the update the typed text announced never reaches the disk
  EXPECT_EQ(file.Names().front(), "item 1");

  form.Click("Add");
  EXPECT_EQ(form.bar->bar().Recordset()->EditMode(), adEditAdd);
  form.Type(form.name, "added");
  form.Click("Save");  // the typed name is written before Save runs
  // The write may land after the click has returned, so the file is polled rather than read once.
  EXPECT_TRUE(test::WaitFor([&] { return file.Names().size() == 4; }));
  EXPECT_EQ(file.Names().back(), "added");

  // Going to the first row aims Delete at "item 1" instead of the row just added; "item 2" at the
  // front then proves which row went.
  form.Click("First");
  form.Click("Delete");
  EXPECT_TRUE(test::WaitFor([&] { return file.Names().size() == 3; }));
  EXPECT_EQ(file.Names().front(), "item 2");
  // Saves leave no word because BeforeUpdate is not connected here. A command that raised its
  // event twice would show as a repeated word.
  EXPECT_EQ(events, (std::vector<std::string>{"undo", "insert", "delete"}));
}

TEST(OstrelWidget, TypedTextThenTabReachesSqliteInUpdateTypeCurrent) {
  test::SqliteFile file(3);
  Form form(file, UpdateTypeCurrent);
  int updates = 0;
  // The slot must find the request still undecided, with status OK, and both the recordset and the
  // database at hand.
  QObject::connect(form.bar, &OstrelWidget::BeforeUpdate, [&](ChangeRequest& r) {
    ++updates;
    EXPECT_EQ(r.status, adStatusOK);
    EXPECT_TRUE(r.rs && r.db);
  });
  form.Open();
  form.Type(form.name, "renamed");
  // Tab takes the focus away and so finishes the edit; in UpdateTypeCurrent that is enough to send
  // the row, without Save.
  QTest::keyClick(form.name, Qt::Key_Tab);
  // The signal has been raised by the time keyClick returns, so the count needs no wait; only the
  // write to disk is polled.
  EXPECT_EQ(updates, 1);
  EXPECT_TRUE(test::WaitFor([&] { return file.Names().front() == "renamed"; }))
      << file.Names().join(",").toStdString();
}

TEST(OstrelWidget, ASlotThatCancelsBeforeUpdateKeepsTheOldValueOnDisk) {
  test::SqliteFile file(3);
  Form form(file, UpdateTypeCurrent);
  // The slot answers through the request it gets by reference; it has no return value to refuse
  // with.
  QObject::connect(form.bar, &OstrelWidget::BeforeUpdate, [](ChangeRequest& r) { r.cancel(); });
  form.Open();
  form.Type(form.name, "refused");
  QTest::keyClick(form.name, Qt::Key_Tab);
  // That nothing happens cannot be polled for, so a fixed wait gives a wrongly sent update time to
  // reach the file.
  QTest::qWait(30);
  EXPECT_EQ(file.Names().front(), "item 1");
  // The refusal also takes back the edit: the editor shows the old value and the row is no longer
  // being edited.
  EXPECT_EQ(form.name->text(), "item 1");
  EXPECT_EQ(form.bar->bar().Recordset()->EditMode(), adEditNone);
}

TEST(OstrelWidget, AnOpenFailureShowsExactlyOneMessageBox) {
  test::SqliteFile file(0);
  Form form(file);
  // SQLite creates a missing file but not a missing directory, so a path inside a directory that
  // does not exist has to fail.
  form.bar->setConnect("sqlite:" + file.path() + ".missing/none.db");
  QString text;
  // Must be in place before Open, because a modal box holds up its caller until it is closed. The
  // label is looked up by the object name QMessageBox gives its text.
  test::ModalWatcher watcher([&](QWidget* box) {
    text = box->findChild<QLabel*>("qt_msgbox_label")->text();
    test::PressEscape(box);
  });
  form.Open();
  // Leaves time for a second box to turn up before the count is checked.
  QTest::qWait(20);
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_EQ(watcher.lastTitle(), "Ostrel");
  EXPECT_FALSE(text.isEmpty());
  EXPECT_EQ(form.bar->bar().Recordset(), nullptr);
  form.Click("Next");  // with no recordset a command passes over its failure, silently
  QTest::qWait(10);
  EXPECT_EQ(watcher.seen(), 1);
}

TEST(OstrelWidget, ShortcutsActLikeClicksAndWriteThePendingEditorFirst) {
  test::SqliteFile file(3);
  Form form(file);
  form.Open();
  form.Type(form.name, "kept");
  QTest::keyClick(form.name, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(form.Position(), 2);
  // ValueAt counts rows from 0, unlike AbsolutePosition: row 0, column 1 is the name in the row
  // just left, so the text was written before the move.
  EXPECT_EQ(form.bar->bar().Recordset()->ValueAt(0, 1), Variant("kept"));
  QTest::keyClick(form.name, Qt::Key_End, Qt::AltModifier);
  EXPECT_EQ(form.Position(), 3);
  QTest::keyClick(form.name, Qt::Key_PageDown, Qt::ControlModifier);  // Next is disabled here
  EXPECT_EQ(form.Position(), 3);
  QTest::keyClick(form.name, Qt::Key_Home, Qt::AltModifier);
  EXPECT_EQ(form.Position(), 1);

  form.bar->setBarEnabled(false);  // a disabled bar answers no shortcut
  QTest::keyClick(form.name, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(form.Position(), 1);
}

// A number editor refuses letters as they are typed; text that is only the start
// of a number stops Next with one message, and Undo and Esc always throw it away.
TEST(OstrelWidget, TextANumberFieldCannotTakeNeverTrapsTheUser) {
  test::SqliteFile file(3);
  Form form(file);
  // A second editor on qty: a plain line edit can hold text that is not yet a number.
  auto* qty_text = new QLineEdit(&form);
  form.layout()->addWidget(qty_text);
  form.Open();
  form.bar->bind(qty_text, "qty");
  form.Type(qty_text, "abc");
  // Type had selected the "10", yet no letter was let in, so nothing replaced it.
  EXPECT_EQ(qty_text->text(), "10");
  test::ModalWatcher watcher(test::PressEscape);
  // A lone minus sign may begin a negative number, so it can be typed, but it has no value to
  // write. Next fails on that write, tells the user and stays on row 1.
  form.Type(qty_text, "-");
  form.Click("Next");
  QTest::qWait(10);
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_EQ(form.Position(), 1);
  // The message leaves the text in place, so the user can finish the number.
  EXPECT_EQ(qty_text->text(), "-");
  form.Click("Undo");
  EXPECT_EQ(qty_text->text(), "10");
  form.Type(qty_text, "-");
  QTest::keyClick(qty_text, Qt::Key_Escape);
  EXPECT_EQ(qty_text->text(), "10");
  // After Esc nothing is left to write, so Next moves on and the message count stays at 1.
  form.Click("Next");
  EXPECT_EQ(form.Position(), 2);
  QTest::qWait(10);
  EXPECT_EQ(watcher.seen(), 1);
}

// Current mode: a new row the server refuses (a required field left empty) is shown
// once, and Undo removes it without sending it again.
TEST(OstrelWidget, ARefusedNewRowIsShownOnceAndUndoRemovesIt) {
  test::SqliteFile file(0);
  // SQLite fills in an INTEGER PRIMARY KEY by itself, so the empty name is the one reason to
  // refuse the new row.
  file.Exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
  file.Exec("INSERT INTO people (name) VALUES ('Ada')");
  // A plain widget instead of Form, whose constructor opens the fixture's default table.
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* bar = new OstrelWidget(&form);
  file.Open(bar, "people");
  bar->setUpdateType(UpdateTypeCurrent);
  layout->addWidget(bar);
  // Needs no parent here: adding it to the layout makes the form its owner.
  auto* name = new QLineEdit;
  layout->addWidget(name);
  bar->bind(name, "name");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto click = [&](const char* key) {
    QTest::mouseClick(bar->toolbar().widget()->widgetForAction(bar->toolbar().action(key)),
                      Qt::LeftButton);
    // Lets a deferred send and its message happen before the next count is read.
    QTest::qWait(10);
  };
  test::ModalWatcher watcher(test::PressEscape);
  click("Add");
  click("Save");
  EXPECT_EQ(watcher.seen(), 1);
  click("Undo");
  EXPECT_EQ(watcher.seen(), 1) << "Undo sent the refused row again";
  // The refused row is gone from the recordset and from the pending changes, so a later send has
  // nothing to repeat, and the bar is back on the row that was there before.
  EXPECT_EQ(bar->bar().Recordset()->RecordCount(), 1);
  EXPECT_EQ(bar->bar().Recordset()->PendingCount(), 0u);
  EXPECT_EQ(name->text(), "Ada");
}

// The host's own calls write the editor being typed in before they send.
TEST(OstrelWidget, UpdateBatchAndUpdateBatchConfWriteTheEditorBeingTypedInFirst) {
  test::SqliteFile file(2);
  Form form(file);
  form.Open();
  // No Tab follows, so the text is still only in the editor when the host calls.
  form.Type(form.name, "typed, not finished");
  form.bar->UpdateBatch();
  // Read without a wait: writing the editor and sending both have to be done when the call
  // returns.
  EXPECT_EQ(file.Names().front(), "typed, not finished");
  form.Type(form.name, "typed again");
  form.bar->UpdateBatchConf();
  EXPECT_EQ(file.Names().front(), "typed again");
}

TEST(OstrelWidget, GridsShareTheBarsRecordsetAndShowTheConflictsOfUpdateBatchConf) {
  test::SqliteFile file(3);
  Form form(file);
  form.Open();
  // Without a name the model shows the bar's rows; the "Conflict" model stays empty until a batch
  // send meets a conflict.
  RecordsetModel* rows = form.bar->createModel();
  RecordsetModel* conflicts = form.bar->createModel("Conflict");
  EXPECT_EQ(rows->recordset(), form.bar->bar().Recordset());  // no second load
  EXPECT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(conflicts->rowCount(), 0);

  // Changes the row behind the recordset's back, so the value it loaded no longer matches the file
  // and the later send conflicts.
  file.Exec("UPDATE items SET name = 'changed on the server' WHERE id = 1");
  form.Type(form.name, "changed here");
  QTest::keyClick(form.name, Qt::Key_Tab);
  // The arrow marks the current row, the number counts from 1 and the star marks a change not yet
  // sent.
  EXPECT_EQ(rows->headerData(0, Qt::Vertical).toString(), QStringLiteral("\u25B6 1*"));
  QTableView grid;
  rows->attachView(&grid);
  grid.resize(320, 130);
  grid.show();
  form.Click("Next");
  // View rows count from 0, so the bar's second row is row 1 here.
  EXPECT_EQ(grid.currentIndex().row(), 1);
  test::SaveScreenshot(&grid, "grid_pending");
  test::ModalWatcher watcher(test::PressEscape);  // whatever the bar shows is closed
  form.bar->UpdateBatchConf();
  EXPECT_EQ(conflicts->rowCount(), 1);
  // The conflicting update was held back, not written over the other change.
  EXPECT_EQ(file.Names().front(), "changed on the server");
}

TEST(OstrelWidget, PlainCppHandlersAndQtSlotsSeeTheSameEvent) {
  test::SqliteFile file(2);
  Form form(file, UpdateTypeCurrent);
  std::vector<std::string> order;
  QObject::connect(form.bar, &OstrelWidget::BeforeUpdate,
                   [&](ChangeRequest&) { order.push_back("slot"); });
  // Joins the bar's own event instead of the Qt signal. Status comes by reference, so the last
  // handler can still refuse what the slot let pass.
  form.bar->bar().BeforeUpdate.Connect([&](RecordsetPtr&, DatabasePtr, std::int32_t& status) {
    order.push_back("handler");
    status = adStatusCancel;  // the C++ handler, connected later, refuses
  });
  form.Open();
  form.Type(form.name, "refused");
  QTest::keyClick(form.name, Qt::Key_Tab);
  QTest::qWait(20);
  // One entry from each side shows that a single edit raised the event once, in order of
  // connection.
  EXPECT_EQ(order, (std::vector<std::string>{"slot", "handler"}));
  EXPECT_EQ(file.Names().front(), "item 1");
}

TEST(OstrelWidget, SettingsAreQtPropertiesAndSurviveQSettings) {
  test::SqliteFile file(1);
  OstrelWidget bar;
  // QObject::setProperty accepts an unknown name as a new dynamic property without effect, so the
  // values are checked below through the bar's own getters.
  bar.setProperty("Connect", QString::fromStdString(file.connect()));
  bar.setProperty("RecordSource", "items");
  bar.setProperty("UpdateType", 7);  // any value is kept
  bar.setProperty("FetchMetaData", true);
  // Qt property names are case-sensitive: "Enabled" is the bar's own and reaches the toolbar,
  // while QWidget's "enabled" is left alone.
  bar.setProperty("Enabled", false);
  EXPECT_EQ(bar.bar().RecordSource(), "items");
  EXPECT_EQ(bar.bar().UpdateType(), 7);
  EXPECT_FALSE(bar.toolbar().Enabled());
  EXPECT_TRUE(bar.isEnabled());  // the widget itself stays enabled

  QTemporaryDir dir;
  // An INI file in a temporary directory keeps the test away from the user's real settings.
  QSettings settings(dir.filePath("form.ini"), QSettings::IniFormat);
  bar.writeProperties(settings, "Ostrel1");
  OstrelWidget restored;
  restored.readProperties(settings, "Ostrel1");
  for (const char* name :
       {"Server", "Connect", "RecordSource", "Enabled", "UpdateType", "FetchMetaData"})
    EXPECT_EQ(restored.property(name), bar.property(name)) << name;
}

TEST(OstrelWidget, TheToolbarCoversTheWidgetAndScreenshotsShowIt) {
  test::SqliteFile file(3);
  Form form(file);
  form.Open();
  // A visible widget gets its resize event within the call, so the toolbar's new geometry can be
  // read at once.
  form.bar->resize(260, 32);
  EXPECT_EQ(form.bar->toolbar().widget()->geometry(), QRect(0, 0, 260, 32));
  form.Click("Next");
  test::SaveScreenshot(&form, "bar_form");
  form.bar->setBarEnabled(false);
  test::SaveScreenshot(&form, "bar_disabled");
}

}  // namespace
}  // namespace ostrel::qt
