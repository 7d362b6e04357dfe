// The bar's keys on the offscreen platform, pressed with QTest: no key of the bar
// edits the focused editor of any kind, a host action on the same key wins, and
// the keys act only inside the widget that holds the bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

const char* const kButtons[] = {"First", "Previous", "Next", "Last",
                                "Add",   "Delete",   "Save", "Undo"};

QString EditorText(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  if (auto* e = qobject_cast<QAbstractSpinBox*>(w)) return e->text();
  if (auto* e = qobject_cast<QCheckBox*>(w)) return QString::number(e->checkState());
  if (auto* e = qobject_cast<QComboBox*>(w)) return e->currentText();
  return "?";
}

// One row of every kind of value, an editor of every kind bound to it, and a host
// that refuses every change, so that no key may legitimately change what an editor
// shows.
TEST(OstrelWidgetKeys, NoKeyOfTheBarEditsTheFocusedEditorOfAnyKind) {
  test::SqliteFile file(0);
  file.Exec(
      "CREATE TABLE things (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, "
      "born DATE, active BOOLEAN, kind TEXT)");
  file.Exec("INSERT INTO things VALUES (1, 'one', 12, 3.5, '2024-01-21', 1, 'odd')");
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* bar = new OstrelWidget(&form);
  file.Open(bar, "things");
  layout->addWidget(bar);
  for (auto signal : {&OstrelWidget::BeforeInsert, &OstrelWidget::BeforeUpdate,
                      &OstrelWidget::BeforeDelete, &OstrelWidget::BeforeUndo})
    QObject::connect(bar, signal, [](ChangeRequest& r) { r.cancel(); });
  auto* combo = new QComboBox;
  combo->addItems({"even", "odd"});
  auto* editable_combo = new QComboBox;
  editable_combo->setEditable(true);
  auto* spin = new QSpinBox;
  spin->setMaximum(1000);
  auto* double_spin = new QDoubleSpinBox;
  double_spin->setMaximum(1000);
  const std::pair<QWidget*, const char*> editors[] = {
      {new QLineEdit, "name"},
      {new QPlainTextEdit, "kind"},
      {spin, "qty"},
      {double_spin, "price"},
      {new QDateEdit, "born"},
      {new QDateTimeEdit, "born"},
      {new QCheckBox, "active"},
      {combo, "kind"},
      {editable_combo, "name"},
  };
  for (auto [editor, field] : editors) {
    layout->addWidget(editor);
    bar->bind(editor, field);
  }
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  for (auto [editor, field] : editors) {
    editor->setFocus();
    const QString shown = EditorText(editor);
    ASSERT_FALSE(shown.isEmpty()) << field;
    for (const char* button : kButtons) {
      QKeySequence key = OstrelWidget::shortcut(button);
      ASSERT_FALSE(key.isEmpty()) << button;
      QTest::keySequence(editor, key);
      QTest::qWait(1);
      EXPECT_EQ(EditorText(editor), shown) << editor->metaObject()->className() << " changed by "
                                           << button << " (" << key.toString().toStdString() << ")";
      EXPECT_EQ(bar->bar().Recordset()->EditMode(), adEditNone) << button;
    }
  }
}

// A window with a host action on Ctrl+S, the form holding the bar and an editor
// outside that form.
class KeysInAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    auto* form = new QWidget;
    auto* form_layout = new QVBoxLayout(form);
    bar = new OstrelWidget(form);
    file.Open(bar);
    form_layout->addWidget(bar);
    name = new QLineEdit;
    form_layout->addWidget(name);
    layout->addWidget(form);
    outside = new QLineEdit;
    layout->addWidget(outside);
    save = new QAction("Save document", &window);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    window.addAction(save);
    QObject::connect(save, &QAction::triggered, [this] { ++host_saves; });
    QObject::connect(bar, &OstrelWidget::BeforeUpdate, [this] { ++updates; });
    bar->bind(name, "name");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  std::int64_t Position() { return bar->bar().Recordset()->AbsolutePosition(); }

  test::SqliteFile file{3};
  QWidget window;
  OstrelWidget* bar = nullptr;
  QLineEdit* name = nullptr;
  QLineEdit* outside = nullptr;
  QAction* save = nullptr;
  int host_saves = 0;
  int updates = 0;
};

TEST_F(KeysInAWindow, AHostActionOnTheSameKeyWins) {
  name->setFocus();
  QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(host_saves, 1);
  EXPECT_EQ(updates, 0) << "the bar's Save ran as well";
  QTest::keyClick(name, Qt::Key_PageDown, Qt::ControlModifier);  // a key the host left alone
  EXPECT_EQ(Position(), 2);
}

TEST_F(KeysInAWindow, KeysActOnlyInsideTheWidgetThatHoldsTheBar) {
  outside->setFocus();
  QTest::keyClick(outside, Qt::Key_PageDown, Qt::ControlModifier);
  QTest::keyClick(outside, Qt::Key_End, Qt::AltModifier);
  EXPECT_EQ(Position(), 1);
  name->setFocus();
  QTest::keyClick(name, Qt::Key_End, Qt::AltModifier);
  EXPECT_EQ(Position(), 3);

  bar->setShortcutsEnabled(false);  // as the Designer plugin's bars
  QTest::keyClick(name, Qt::Key_Home, Qt::AltModifier);
  EXPECT_EQ(Position(), 3);
  EXPECT_EQ(bar->toolbar().action("First")->toolTip(), "First");
  bar->setShortcutsEnabled(true);
  EXPECT_EQ(bar->toolbar().action("First")->toolTip(), "First (Alt+Home)");
  EXPECT_EQ(bar->toolbar().action("Undo")->toolTip(), "Cancel changes (Esc)");
}

// The bar from the keyboard alone: Tab reaches its buttons, the arrows move between
// them, Space runs one; buttons and bound editors carry accessible names.
TEST_F(KeysInAWindow, TheBarIsReachableAndOperableFromTheKeyboard) {
  QToolBar* tools = bar->toolbar().widget();
  auto button = [&](const char* key) { return tools->widgetForAction(bar->toolbar().action(key)); };
  EXPECT_EQ(button("Undo")->accessibleName(), "Cancel changes");
  EXPECT_EQ(name->accessibleName(), "Name");
  QWidget* first_enabled = button("Next");  // First and Previous are disabled on row 1
  outside->setFocus();
  for (int i = 0; i < 10 && !tools->isAncestorOf(QApplication::focusWidget()); ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), first_enabled);
  QTest::keyClick(first_enabled, Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), button("Last"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), button("Next"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(Position(), 2);
}

}  // namespace
}  // namespace ostrel::qt
