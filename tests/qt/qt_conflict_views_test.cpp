// The conflict panel and the pending-changes view over a real SQLite file, on the
// offscreen platform: only the fields that differ, three columns with the changes
// highlighted, choices made from the keyboard and sent, a deleted row offered as a
// whole; every kind of pending change listed and reverted; the question before a
// delete. Each view is also saved as a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ostrel/qt/conflict_panel.h"
#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/pending_view.h"
#include "ostrel/qt/qt_toolbar.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

// One window in which the toolbar widget, an editor, the conflict panel and the pending view all
// work on the same recordset. The raw pointers are children of the window and live as long as it
// does.
class Views : public QWidget {
 public:
  explicit Views(const test::SqliteFile& file) {
    auto* layout = new QVBoxLayout(this);
    bar = new OstrelWidget(this);
    // The file is opened first, so the views and the bound editor created below find a recordset.
    file.Open(bar);
    layout->addWidget(bar);
    name = new QLineEdit(this);
    layout->addWidget(name);
    panel = new ConflictPanel(*bar, this);
    panel->setDisplayName("qty", QStringLiteral("Quantity"));
    layout->addWidget(panel, 1);
    pending = new PendingView(*bar, this);
    pending->setDisplayName("qty", QStringLiteral("Quantity"));
    layout->addWidget(pending, 1);
    bar->bind(name, "name");
    resize(760, 700);
    show();
    activateWindow();
    // A fatal assertion cannot be used in a constructor, hence EXPECT. The shortcuts pressed in
    // the tests need the window to be active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(this));
  }
  Recordset& RS() { return *bar->bar().Recordset(); }
  // Changes one field of the row with the given id and leaves the cursor on that row, which a
  // following Delete relies on. The id must be in the recordset, since finding it is what ends the
  // search loop.
  void Edit(int id, const char* field, const Variant& v) {
    for (RS().MoveFirst(); RS().Fields()["id"].Value() != Variant(id); RS().MoveNext()) {
    }
    RS().Fields()[field].setValue(v);
    // Ends the edit of the row. The change then stays pending and reaches the file only when a
    // batch is sent.
    RS().Update();
  }
  // Sends the pending batch so that clashing rows land in the panel. Should a modal box appear,
  // Escape closes it, so the test fails on the count and does not hang.
  void Conflicts() {
    test::ModalWatcher watcher(test::PressEscape);  // none is expected
    bar->UpdateBatchConf();
    EXPECT_EQ(watcher.seen(), 0);
  }
  // Reads one column of the panel's field table from top to bottom. Column 0 is the field, 1 the
  // original, 2 yours, 3 theirs and 4 the choice.
  QStringList Column(int col) const {
    QStringList out;
    for (int r = 0; r < panel->fieldTable()->rowCount(); ++r)
      out << panel->fieldTable()->item(r, col)->text();
    return out;
  }
  OstrelWidget* bar;
  QLineEdit* name;
  ConflictPanel* panel;
  PendingView* pending;
};

TEST(ConflictViews, OneRowShowsOnlyDifferingFieldsAndIsResolvedFromTheKeyboard) {
  test::SqliteFile file(3);
  Views v(file);
  v.Edit(1, "name", Variant("mine"));
  v.Edit(1, "qty", Variant(99));
  // Changes the file behind the recordset after the local edits were made, so name has three
  // different versions: "item 1", "mine" and "theirs".
  file.Exec("UPDATE items SET name = 'theirs' WHERE id = 1");
  v.Conflicts();
  ASSERT_EQ(v.panel->rowList()->count(), 1);
  EXPECT_EQ(v.panel->rowList()->item(0)->text(), QStringLiteral("id = 1 \u00b7 changed by both"));
  // Field, original, yours, theirs; qty differs too (only I changed it).
  EXPECT_EQ(v.Column(0), (QStringList{"Name", "Quantity"}));
  EXPECT_EQ(v.Column(1), (QStringList{"item 1", "10"}));
  EXPECT_EQ(v.Column(2), (QStringList{"mine", "99"}));
  EXPECT_EQ(v.Column(3), (QStringList{"theirs", "10"}));
  // Only a field changed on both sides needs a decision. For qty the file still holds the original
  // 10, so the user's 99 is chosen in advance and taking theirs for name is enough to resolve the
  // row.
  EXPECT_EQ(v.Column(4), (QStringList{"choose", "yours (only you changed it)"}));
  QTableWidget* t = v.panel->fieldTable();
  EXPECT_NE(t->item(0, 3)->background(), QBrush()) << "their change is highlighted";
  EXPECT_NE(t->item(1, 2)->background(), QBrush()) << "and mine";
  // A default QBrush means no highlight. Their qty equals the original, so it stays plain although
  // the row is listed.
  EXPECT_EQ(t->item(1, 3)->background(), QBrush()) << "an unchanged value is not";
  EXPECT_TRUE(t->item(0, 0)->font().bold()) << "a field both changed stands out";
  test::SaveScreenshot(v.panel, "conflict_one_row");

  test::ModalWatcher watcher(test::PressEscape);  // none is expected
  t->setFocus();
  t->selectRow(0);                                                           // Name
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);  // Take theirs
  EXPECT_TRUE(test::WaitFor([&] { return v.bar->bar().Conflicts().Rows()[0].resolved; }))
      << "a mnemonic clicks its button a moment later";
  // The key goes to whichever widget has the focus now, since the click before may have moved it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);  // Send
  EXPECT_TRUE(test::WaitFor([&] { return v.RS().PendingCount() == 0; }));
  EXPECT_EQ(file.Names(), (QStringList{"theirs", "item 2", "item 3"}));
  EXPECT_EQ(v.RS().PendingCount(), 0u);
  EXPECT_EQ(watcher.seen(), 0);
}

TEST(ConflictViews, ManyRowsAndADeletedRowThenKeepMineForAll) {
  test::SqliteFile file(4);
  Views v(file);
  v.Edit(1, "name", Variant("mine 1"));
  v.Edit(2, "qty", Variant(21));
  v.Edit(3, "name", Variant("mine 3"));
  // Three clashes of different kinds: the same name changed twice, the same qty changed twice, and
  // a row edited here but deleted in the file. Row 4 is untouched and must not be listed.
  file.Exec("UPDATE items SET name = 'theirs 1' WHERE id = 1");
  file.Exec("UPDATE items SET qty = 22 WHERE id = 2");
  file.Exec("DELETE FROM items WHERE id = 3");
  v.Conflicts();
  ASSERT_EQ(v.panel->rowList()->count(), 3);
  test::SaveScreenshot(v.panel, "conflict_many_rows");
  v.panel->rowList()->setCurrentRow(2);
  // Only name was edited in this row, yet two fields are listed, because a deleted row is decided
  // as a whole and not field by field.
  EXPECT_EQ(v.Column(3), (QStringList{"(deleted)", "(deleted)"}));
  test::SaveScreenshot(v.panel, "conflict_deleted_row");
  test::ModalWatcher watcher(test::PressEscape);  // none is expected

  v.panel->rowList()->setFocus();
  QTest::keyClick(v.panel->rowList(), Qt::Key_A, Qt::AltModifier);  // Keep mine for all
  EXPECT_TRUE(test::WaitFor([&] { return v.bar->bar().Conflicts().UnresolvedCount() == 0; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(test::WaitFor([&] { return v.RS().PendingCount() == 0; }));
  // Keeping mine overwrites the name in row 1 and puts the deleted row 3 back into the file with
  // the edited name. The qty kept for row 2 does not show in this list.
  EXPECT_EQ(file.Names(), (QStringList{"mine 1", "item 2", "mine 3", "item 4"}));
  EXPECT_EQ(v.RS().PendingCount(), 0u);
  EXPECT_EQ(watcher.seen(), 0);
}

TEST(PendingViews, ListsEveryKindAndRevertsTheSelectedOne) {
  test::SqliteFile file(3);
  Views v(file);
  v.Edit(1, "qty", Variant(11));
  v.Edit(2, "name", Variant("gone"));
  // Deletes the row that Edit left current. Its earlier name change must not appear as an entry of
  // its own: the row is listed once, as deleted.
  v.RS().Delete();
  v.RS().AddNew();
  v.RS().Fields()["name"].setValue(Variant("new one"));
  v.RS().Update();
  QTreeWidget* tree = v.pending->tree();
  // The tree may be filled only after the edits return, so the test waits for one entry per
  // changed row.
  ASSERT_TRUE(test::WaitFor([&] { return tree->topLevelItemCount() == 3; }));
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Changed \u00b7 id = 1"));
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1), QStringLiteral("Quantity"));
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(2), QStringLiteral("10"));
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(3), QStringLiteral("11"));
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Deleted \u00b7 id = 2"));
  EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Added \u00b7 a new row"));
  test::SaveScreenshot(v.pending, "pending_view");

  tree->setFocus();
  tree->setCurrentItem(tree->topLevelItem(1));
  QTest::keyClick(tree, Qt::Key_Delete);  // reverts the deletion
  // Three rows less the deleted one plus the new one made 3; bringing row 2 back makes 4.
  EXPECT_EQ(v.RS().RecordCount(), 4);
  EXPECT_EQ(tree->topLevelItemCount(), 2);
  QTest::keyClick(tree, Qt::Key_E, Qt::AltModifier);  // Revert everything
  EXPECT_TRUE(test::WaitFor([&] { return tree->topLevelItemCount() == 0; }));
  // Reverting everything also takes the added row away, which leaves the three rows of the file.
  EXPECT_EQ(v.RS().RecordCount(), 3);
  EXPECT_EQ(v.RS().PendingCount(), 0u);
}

TEST(PendingViews, ConfirmDeleteIsOffByDefaultAndAsksWhenOn) {
  test::SqliteFile file(3);
  Views v(file);
  EXPECT_FALSE(v.bar->ConfirmDelete());
  QStringList asked;
  bool answer = false;
  // Replaces the question box by a function that notes the text and returns the answer. It
  // captures answer by reference, so the test can switch from no to yes later on.
  v.bar->setDeleteQuestion([&](QWidget*, const QString& q) {
    asked << q;
    return answer;
  });
  v.bar->toolbar().action("Delete")->trigger();
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(v.RS().RecordCount(), 2);
  v.bar->setConfirmDelete(true);
  v.bar->toolbar().action("Delete")->trigger();
  // The unasked delete removed id 1 and made id 2 current, so that is the record named in the
  // question.
  EXPECT_EQ(asked, QStringList{QStringLiteral("Delete the record id = 2?")});
  EXPECT_EQ(v.RS().RecordCount(), 2) << "the user said no";
  answer = true;
  v.bar->toolbar().action("Delete")->trigger();
  // Of the three triggers, the first and the last deleted a row: 3 - 2 = 1.
  EXPECT_EQ(v.RS().RecordCount(), 1);
}

}  // namespace
}  // namespace ostrel::qt
