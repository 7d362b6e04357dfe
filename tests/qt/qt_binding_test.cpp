// Bound editors: what they show on every row (NULL included), what they write and
// when, refusals and bad values, and the container's binding service they use.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>

#include "ostrel/qt/binding_set.h"
#include "ostrel/recordset_internal.h"
#include "qt_binding_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

// Refuses first changes when asked to, and counts them.
class Host : public RecordsetListener {
 public:
  // Counts and optionally refuses the notice sent before the first change to a row. Later field
  // writes in the same row's edit do not count again. Setting the status to adStatusCancel makes
  // the recordset drop the write.
  void WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t& status,
                        Recordset*) override {
    if (reason != adRsnFirstChange) return;
    ++first_changes;
    if (refuse) status = adStatusCancel;
  }
  int first_changes = 0;
  bool refuse = false;
};

// Member order matters, as members are destroyed in reverse: the binding set goes first, then the
// container, then the form with the editors it owns, so the set never outlives what it is bound
// to.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source must be in place before the set is built, because the set then finds its
    // recordset at once and bind can look up fields by name.
    container.setDataSource(&source);
    set = std::make_unique<BindingSet>(&container);
    rs->Advise(&host);
    // The choices must exist before bind, or the combo box would have no "odd" entry to select for
    // the first row.
    kind->addItems({"odd", "even"});
    set->bind(id, "ID");  // names match case-insensitively
    set->bind(name, "name");
    // A second editor on the same field, so that tests can see one follow a write made by the
    // other.
    set->bind(notes, "name");
    set->bind(qty, "qty");
    set->bind(price, "price");
    set->bind(born, "born");
    set->bind(active, "active");
    set->bind(kind, "kind");
    form.show();
    form.activateWindow();
    // Edits are written when an editor loses focus, and that needs an active window. The fatal
    // check in SetUp keeps the test body from running without one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  // Replaces the text by real key presses and leaves the focus in the editor, so the new text is
  // still unwritten until the focus moves on or a commit is asked for.
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }

  RecordsetPtr rs = test::MakeItems(3);
  test::FixedSource source{rs};
  QWidget form;
  QtContainer container{&form};
  Host host;
  std::unique_ptr<BindingSet> set;
  QLineEdit* id = new QLineEdit(&form);
  QLineEdit* name = new QLineEdit(&form);
  QPlainTextEdit* notes = new QPlainTextEdit(&form);
  QSpinBox* qty = new QSpinBox(&form);
  QDoubleSpinBox* price = new QDoubleSpinBox(&form);
  QDateTimeEdit* born = new QDateTimeEdit(&form);
  QCheckBox* active = new QCheckBox(&form);
  QComboBox* kind = new QComboBox(&form);
};

TEST_F(BindingTest, EditorsShowEachRowAndNullDistinctly) {
  EXPECT_EQ(id->text(), "1");
  EXPECT_EQ(name->text(), "item 1");
  EXPECT_EQ(notes->toPlainText(), "item 1");
  EXPECT_EQ(qty->value(), 10);
  EXPECT_DOUBLE_EQ(price->value(), 1.25);
  // Row 1 has day 1 % 28 + 1 = 2, stored at 12:30 and shown as UTC without a shift to local time.
  EXPECT_EQ(born->dateTime(), QDateTime(QDate(2020, 1, 2), QTime(12, 30), Qt::UTC));
  EXPECT_EQ(active->checkState(), Qt::Checked);
  EXPECT_EQ(kind->currentText(), "odd");

  rs->MoveNext();  // the NULL row
  EXPECT_EQ(name->text(), "");
  EXPECT_EQ(name->placeholderText(), "(null)");
  EXPECT_EQ(notes->placeholderText(), "(null)");
  EXPECT_EQ(qty->text(), "(null)");
  EXPECT_EQ(price->text(), "(null)");
  EXPECT_EQ(born->text(), "(null)");
  EXPECT_EQ(active->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(kind->currentIndex(), -1);
  EXPECT_EQ(kind->placeholderText(), "(null)");

  rs->MoveNext();
  EXPECT_EQ(name->text(), "item 3");
  EXPECT_EQ(name->placeholderText(), "");
  EXPECT_EQ(qty->text(), "30");
  EXPECT_EQ(active->checkState(), Qt::Checked);

  rs->MoveNext();  // EOF: empty and read-only
  EXPECT_EQ(name->text(), "");
  EXPECT_TRUE(name->isReadOnly());
  EXPECT_FALSE(active->isEnabled());
}

TEST_F(BindingTest, GeneratedKeysAndReadOnlyRecordsetsCannotBeEdited) {
  // The id column carries the updatable flag too, but being generated wins.
  EXPECT_TRUE(id->isReadOnly());
  EXPECT_FALSE(name->isReadOnly());
  // The columns are copied with their updatable flags, so it is the reason passed as second
  // argument that locks the whole recordset.
  auto locked = std::make_shared<Recordset>(rs->Columns(), "opened without field metadata");
  ostrel::RecordsetInternal::AppendInt64(*locked, 0, 1);
  for (std::size_t c = 1; c < rs->Columns().size(); ++c)
    ostrel::RecordsetInternal::AppendNull(*locked, c);
  ostrel::RecordsetInternal::EndRow(*locked);
  ostrel::RecordsetInternal::FinishLoad(*locked);
  source.setRecordset(locked);
  // Swapping the recordset in the source changes nothing by itself; this notice makes the
  // container ask again and hand the answer to the bound set.
  container.DataMemberChanged("");
  EXPECT_EQ(set->recordset(), locked);
  EXPECT_TRUE(name->isReadOnly());
  EXPECT_TRUE(qty->isReadOnly());
  EXPECT_FALSE(kind->isEnabled());
}

TEST_F(BindingTest, EditingFinishedWritesTheFieldOnceWithAFirstChangeNotice) {
  Type(name, "renamed");
  EXPECT_EQ(rs->Value(1), Variant("item 1"));  // nothing written while typing
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_EQ(rs->Value(1), Variant("renamed"));
  EXPECT_EQ(host.first_changes, 1);
  EXPECT_EQ(notes->toPlainText(), "renamed");  // the other editor of the field follows

  qty->setFocus();
  qty->selectAll();
  QTest::keyClicks(qty, "77");
  QTest::keyClick(qty, Qt::Key_Tab);
  active->click();
  kind->setCurrentIndex(1);
  // Changing the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the test emits it to stand for that choice.
  emit kind->activated(1);
  EXPECT_EQ(rs->Value(2), Variant(std::int64_t{77}));
  EXPECT_EQ(rs->Value(5), Variant(false));
  EXPECT_EQ(rs->Value(6), Variant("even"));
  EXPECT_EQ(host.first_changes, 1);  // still the same row's one edit

  rs->MoveNext();  // writing NULL's replacement on the NULL row
  active->click();
  // The box showed the third, partial state for NULL. One click must store a real boolean,
  // whichever of the two it is.
  EXPECT_EQ(rs->Value(5).Type(), DataType::kBoolean);
}

TEST_F(BindingTest, ARefusedWriteShowsTheFieldAgain) {
  host.refuse = true;
  Type(name, "refused");
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_EQ(rs->Value(1), Variant("item 1"));
  EXPECT_EQ(name->text(), "item 1");
  // The refusal reloaded the editor from the field, so no edit is pending any more and commit has
  // nothing to fail on.
  EXPECT_TRUE(set->commit());
}

// Letters in a number field are refused as they are typed; text that is only the
// start of a number ("-") is shown when written and stays in the editor, and the
// other editors are written all the same.
TEST_F(BindingTest, ABadValueIsShownAndKeptInTheEditorAndTheOthersAreWritten) {
  QLineEdit* qty_text = new QLineEdit(&form);
  set->bind(qty_text, "qty");
  Type(qty_text, "many");
  // The old text was selected for replacement, but as each letter is refused the selection is
  // never overwritten and 10 remains.
  EXPECT_EQ(qty_text->text(), "10");
  // Closes the message about the bad value; an open modal box would otherwise block the test.
  test::ModalWatcher watcher(test::PressEscape);
  Type(qty_text, "-");
  Type(name, "written anyway");
  EXPECT_FALSE(set->commit());
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_EQ(qty_text->text(), "-");
  EXPECT_EQ(rs->Value(2), Variant(std::int64_t{10}));
  EXPECT_EQ(rs->Value(1), Variant("written anyway"));
  EXPECT_FALSE(BindingSet::CommitPending(&container));  // still pending, still refused
  EXPECT_EQ(watcher.seen(), 2);
  Type(qty_text, "-12");
  EXPECT_TRUE(BindingSet::CommitPending(&container));
  EXPECT_EQ(rs->Value(2), Variant(std::int64_t{-12}));
}

TEST_F(BindingTest, ChangesMadeElsewhereShowAtOnce) {
  rs->setValue(1, Variant("from code"));
  EXPECT_EQ(name->text(), "from code");
  rs->CancelUpdate();
  EXPECT_EQ(name->text(), "item 1");
  Type(name, "typed");
  // The focus is still in the editor, so "typed" has not been written yet. CommitPending reaches
  // the set through its container and writes it.
  EXPECT_TRUE(BindingSet::CommitPending(&container));  // as the bar does before a command
  EXPECT_EQ(rs->Value(1), Variant("typed"));
}

TEST_F(BindingTest, ConsumersOfOneMemberShareOneAnswer) {
  EXPECT_EQ(source.requests, 1);
  BindingSet second(&container);
  EXPECT_EQ(source.requests, 1);
  EXPECT_EQ(second.recordset(), set->recordset());
  container.DataMemberChanged("");
  // Two sets share the default member, yet the count rises by one only: the container asks once
  // and serves both from that answer.
  EXPECT_EQ(source.requests, 2);
  BindingSet other(&container, "Conflict");  // a member of its own: asked for
  EXPECT_EQ(source.requests, 3);
  // FixedSource answers only for the empty member name, so this set has no recordset.
  EXPECT_EQ(other.recordset(), nullptr);
  set.reset();  // unbinds itself
  container.DataMemberChanged("");
  // The request comes from the second set, which still uses the default member after the first has
  // gone.
  EXPECT_EQ(source.requests, 4);
}

TEST(BindingSetAlone, AValueTheEditorCannotShowLeavesItEmptyAndReadOnlyNotStuck) {
  auto rs = std::make_shared<Recordset>(std::vector<ColumnInfo>{
      test::Column("amount", DataType::kDecimal, kFieldUpdatable | kFieldNullable)});
  ostrel::RecordsetInternal::AppendDecimal(*rs, 0, "2.5");
  ostrel::RecordsetInternal::EndRow(*rs);
  ostrel::RecordsetInternal::AppendDecimal(*rs, 0, "3");
  ostrel::RecordsetInternal::EndRow(*rs);
  ostrel::RecordsetInternal::FinishLoad(*rs);
  test::FixedSource source(rs);
  QWidget form;
  QtContainer container(&form);
  container.setDataSource(&source);
  BindingSet set(&container);
  QSpinBox whole(&form);
  set.bind(&whole, "amount");
  EXPECT_TRUE(whole.isReadOnly());  // 2.5 has no whole-number form
  rs->MoveNext();
  EXPECT_EQ(whole.value(), 3);
  EXPECT_FALSE(whole.isReadOnly());
  whole.setValue(4);  // a user change is seen again: the editor did not stay "loading"
  EXPECT_TRUE(set.commit());
  // The spin box yields a whole number, but the write converts it to the type of the field, a
  // decimal.
  EXPECT_EQ(rs->Value(0), Variant(Decimal{"4"}));
}

TEST_F(BindingTest, OnlyEditorKindsCanBeBoundAndOnlyKnownFields) {
  QWidget plain(&form);
  EXPECT_THROW(set->bind(&plain, "name"), Error);
  // A line edit is a kind that can be bound, so this refusal is due to the field name alone.
  QLineEdit edit(&form);
  EXPECT_THROW(set->bind(&edit, "nope"), Error);
}

}  // namespace
}  // namespace ostrel::qt
