// Resolving conflicts: each kind of conflict (changed on both sides, deleted on the
// server, deleted here and changed there, a new row's key taken) with each choice,
// then a send that applies exactly what was chosen; a third writer in between makes
// a new conflict, never a silent overwrite. Then refreshing while keeping pending
// changes. The user's side is a recordset of this Database; "someone else" is SQL
// run straight on the database.
#include <set>
#include <stdexcept>
#include "ostrel/carry_changes.h"
#include "ostrel/conflict_set.h"

#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::ConflictKind;
using ostrel::ConflictSet;
using ostrel::Resolution;
using ostrel::Variant;

class ResolveTest : public DatabaseSuite {
 protected:
  void SetUp() override {
    DatabaseSuite::SetUp();
    CreateItems();
    mine_ = Open("items");
  }
  // Sends with SendBatchConf; the conflicts it hands back, matched to mine_.
  ConflictSet Send() {
    ostrel::RecordsetPtr conflicts;
    db().SendBatchConf(mine_, conflicts, ostrel::adAffectAll);
    if (!conflicts) return {};
    conflicts_ = conflicts;
    return ConflictSet::FromRecordset(*mine_, *conflicts);
  }
  void Edit(int id, const std::string& column, const Variant& v) {
    Seek(*mine_, "id", Variant(id));
    Set(*mine_, column, v);
    mine_->Update();
  }
  std::size_t Col(const std::string& name) { return mine_->Fields()[name].Index(); }
  const ostrel::FieldConflict& FieldOf(const ConflictSet& set, const std::string& name) {
    for (const auto& f : set.Rows().at(0).fields)
      if (f.field == Col(name)) return f;
    throw std::runtime_error("no field " + name);
  }
  std::string Row(int id) {
    return backend().Query(
        "SELECT name || '|' || qty || '|' || coalesce(note, '-') FROM items "
        "WHERE id = " +
        std::to_string(id));
  }

  ostrel::RecordsetPtr mine_;
  ostrel::RecordsetPtr conflicts_;
};

TEST_P(ResolveTest, ChangedOnBothSidesEachChoiceAppliesExactlyIt) {
  struct Case {
    Resolution choice;
    Variant typed;
    std::string on_disk;  // pear: name|qty|note
  };
  for (const Case& c : {Case{Resolution::kKeepMine, {}, "pear|50|theirs"},
                        Case{Resolution::kTakeTheirs, {}, "pear|6|theirs"},
                        Case{Resolution::kTyped, Variant("77"), "pear|77|theirs"}}) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    backend().Exec("UPDATE items SET qty = 5, note = 'ripe' WHERE id = 2");
    backend().Exec("UPDATE items SET note = NULL WHERE id = 1");
    mine_ = NewDatabase()->OpenRecordset("items");
    // Someone else changes qty and note; I change qty, and another row cleanly.
    backend().Exec("UPDATE items SET qty = 6, note = 'theirs' WHERE id = 2");
    Edit(2, "qty", Variant(50));
    Edit(1, "note", Variant("mine"));
    ConflictSet set = Send();
    ASSERT_EQ(set.Rows().size(), 1u);
    EXPECT_EQ(Row(1), "apple|3|-") << "nothing of the batch applied";
    const auto& row = set.Rows()[0];
    EXPECT_EQ(row.kind, ConflictKind::kChangedOnServer);
    EXPECT_EQ(row.key, "id = 2");
    const auto& qty = FieldOf(set, "qty");
    EXPECT_EQ(qty.original, Variant(5));
    EXPECT_EQ(qty.mine, Variant(50));
    EXPECT_EQ(qty.theirs, Variant(6));
    EXPECT_TRUE(qty.NeedsChoice());
    EXPECT_FALSE(FieldOf(set, "note").NeedsChoice()) << "only they changed the note";
    EXPECT_EQ(conflicts_->Fields()["qty_original"].Value(), Variant(5));
    EXPECT_EQ(conflicts_->Fields()["client_change"].Value(), Variant("update"));

    set.ResolveField(*mine_, 0, Col("qty"), c.choice, c.typed);
    EXPECT_EQ(set.UnresolvedCount(), 0u);
    EXPECT_TRUE(Send().Empty());
    EXPECT_EQ(Row(2), c.on_disk);
    EXPECT_EQ(Row(1), "apple|3|mine");
    EXPECT_EQ(mine_->PendingCount(), 0u);
    Seek(*mine_, "id", Variant(2));
    EXPECT_EQ(mine_->Fields()["note"].Value(), Variant("theirs"));
  }
}

TEST_P(ResolveTest, UnresolvedFieldIsNeverOverwritten) {
  backend().Exec("UPDATE items SET qty = 6, note = 'theirs' WHERE id = 2");
  Edit(2, "qty", Variant(50));
  Edit(2, "note", Variant("mine"));
  ConflictSet set = Send();
  ASSERT_EQ(set.Rows().size(), 1u);
  set.ResolveField(*mine_, 0, Col("qty"), Resolution::kKeepMine);  // note left open
  EXPECT_EQ(set.UnresolvedCount(), 1u);
  EXPECT_FALSE(Send().Empty());
  EXPECT_EQ(Row(2), "pear|6|theirs");
}

TEST_P(ResolveTest, ThirdWriterAfterTheChoiceIsANewConflict) {
  backend().Exec("UPDATE items SET qty = 6 WHERE id = 2");
  Edit(2, "qty", Variant(50));
  ConflictSet set = Send();
  ASSERT_EQ(set.Rows().size(), 1u);
  set.ResolveAll(*mine_, Resolution::kKeepMine);
  backend().Exec("UPDATE items SET qty = 7 WHERE id = 2");  // a third writer
  ConflictSet again = Send();
  ASSERT_EQ(again.Rows().size(), 1u);
  EXPECT_EQ(Row(2), "pear|7|ripe");
  EXPECT_EQ(FieldOf(again, "qty").original, Variant(6));
  EXPECT_EQ(FieldOf(again, "qty").theirs, Variant(7));
  again.ResolveAll(*mine_, Resolution::kKeepMine);
  EXPECT_TRUE(Send().Empty());
  EXPECT_EQ(Row(2), "pear|50|ripe");
}

TEST_P(ResolveTest, RowDeletedOnServerReinsertOrDrop) {
  for (Resolution choice : {Resolution::kKeepMine, Resolution::kTakeTheirs}) {
    SCOPED_TRACE(static_cast<int>(choice));
    backend().Exec("DELETE FROM items WHERE id = 2");
    backend().Exec("INSERT INTO items (id, name, qty, note) VALUES (2, 'pear', 5, 'ripe')");
    mine_ = NewDatabase()->OpenRecordset("items");
    backend().Exec("DELETE FROM items WHERE id = 2");
    Edit(2, "qty", Variant(50));
    ConflictSet set = Send();
    ASSERT_EQ(set.Rows().size(), 1u);
    EXPECT_EQ(set.Rows()[0].kind, ConflictKind::kDeletedOnServer);
    EXPECT_THROW(set.ResolveField(*mine_, 0, Col("qty"), Resolution::kKeepMine), ostrel::Error);
    set.ResolveRow(*mine_, 0, choice);
    EXPECT_TRUE(Send().Empty());
    EXPECT_EQ(Row(2), choice == Resolution::kKeepMine ? "pear|50|ripe" : "");
    EXPECT_EQ(mine_->RecordCount(), choice == Resolution::kKeepMine ? 3 : 2);
    EXPECT_EQ(mine_->PendingCount(), 0u);
  }
}

TEST_P(ResolveTest, DeletedHereChangedThereDeleteAnywayOrKeepTheirs) {
  for (Resolution choice : {Resolution::kKeepMine, Resolution::kTakeTheirs}) {
    SCOPED_TRACE(static_cast<int>(choice));
    backend().Exec("DELETE FROM items WHERE id = 2");
    backend().Exec("INSERT INTO items (id, name, qty, note) VALUES (2, 'pear', 5, 'ripe')");
    mine_ = NewDatabase()->OpenRecordset("items");
    Seek(*mine_, "id", Variant(2));
    mine_->Delete();
    backend().Exec("UPDATE items SET qty = 6 WHERE id = 2");
    ConflictSet set = Send();
    ASSERT_EQ(set.Rows().size(), 1u);
    EXPECT_EQ(set.Rows()[0].kind, ConflictKind::kChangedDeletedHere);
    EXPECT_EQ(Row(2), "pear|6|ripe");
    set.ResolveAll(*mine_, choice);
    EXPECT_TRUE(Send().Empty());
    EXPECT_EQ(Row(2), choice == Resolution::kKeepMine ? "" : "pear|6|ripe");
    EXPECT_EQ(mine_->PendingCount(), 0u);
    if (choice == Resolution::kTakeTheirs) {
      Seek(*mine_, "id", Variant(2));
      EXPECT_EQ(mine_->Fields()["qty"].Value(), Variant(6));
    }
  }
}

TEST_P(ResolveTest, NewRowWhoseKeyWasTakenMergesOrGoes) {
  backend().Exec("CREATE TABLE tags (code TEXT PRIMARY KEY, label TEXT, n INTEGER)");
  for (Resolution choice : {Resolution::kKeepMine, Resolution::kTakeTheirs}) {
    SCOPED_TRACE(static_cast<int>(choice));
    backend().Exec("DELETE FROM tags");
    mine_ = NewDatabase()->OpenRecordset("tags");
    mine_->AddNew();
    Set(*mine_, "code", Variant("x"));
    Set(*mine_, "label", Variant("mine"));
    mine_->Update();
    backend().Exec("INSERT INTO tags VALUES ('x', 'theirs', 1)");
    ConflictSet set = Send();
    ASSERT_EQ(set.Rows().size(), 1u);
    EXPECT_EQ(set.Rows()[0].kind, ConflictKind::kKeyTaken);
    EXPECT_EQ(set.Rows()[0].key, "code = 'x'");
    EXPECT_EQ(conflicts_->Fields()["client_change"].Value(), Variant("insert"));
    set.ResolveAll(*mine_, choice);
    EXPECT_TRUE(Send().Empty());
    EXPECT_EQ(backend().Query("SELECT label || '|' || n FROM tags WHERE code = 'x'"),
              choice == Resolution::kKeepMine ? "mine|1" : "theirs|1");
    EXPECT_EQ(mine_->RecordCount(), 1);
    EXPECT_EQ(mine_->PendingCount(), 0u);
  }
}

TEST_P(ResolveTest, ConstraintOnANewRowThatIsNoTakenKeyStaysAnError) {
  mine_->AddNew();
  Set(*mine_, "name", Variant("kiwi"));
  Set(*mine_, "qty", Variant(-1));
  mine_->Update();
  ostrel::RecordsetPtr conflicts;
  EXPECT_THROW(db().SendBatchConf(mine_, conflicts, ostrel::adAffectAll), ostrel::Error);
  EXPECT_FALSE(conflicts);
  EXPECT_EQ(mine_->PendingCount(), 1u);
}

// Ten pending changes; someone else changes three of those rows (and one other
// field of a fourth, which merges): seven apply after the refresh, three conflict.
TEST_P(ResolveTest, RefreshKeepingChangesReappliesByKey) {
  for (int i = 0; i < 9; ++i)
    backend().Exec("INSERT INTO items (name, qty) VALUES ('extra" + std::to_string(i) + "', 1)");
  mine_ = NewDatabase()->OpenRecordset("items");  // ids 1..12
  for (int id = 1; id <= 6; ++id)
    Edit(id, "qty", Variant(100 + id));
  for (int id : {7, 8}) {
    Seek(*mine_, "id", Variant(id));
    mine_->Delete();
  }
  for (const char* name : {"new1", "new2"}) {
    mine_->AddNew();
    Set(*mine_, "name", Variant(name));
    mine_->Update();
  }
  Seek(*mine_, "id", Variant(4));
  ASSERT_EQ(mine_->PendingCount(), 10u);
  backend().Exec("UPDATE items SET qty = 60 WHERE id IN (2, 5)");
  backend().Exec("UPDATE items SET note = 'theirs' WHERE id IN (3, 7)");

  ostrel::RecordsetPtr fresh = NewDatabase()->OpenRecordset("items");
  ostrel::CarryResult carried = ostrel::CarryPendingChanges(*mine_, *fresh);
  EXPECT_EQ(carried.applied, 7u);
  ASSERT_EQ(carried.conflicts.Rows().size(), 3u);
  std::set<std::string> keys;
  for (const auto& row : carried.conflicts.Rows())
    keys.insert(row.key);
  EXPECT_EQ(keys, (std::set<std::string>{"id = 2", "id = 5", "id = 7"}));
  EXPECT_EQ(fresh->PendingCount(), 10u);
  fresh->setBookmark(carried.current);
  EXPECT_EQ(fresh->Fields()["id"].Value(), Variant(4));
  EXPECT_EQ(fresh->Fields()["qty"].Value(), Variant(104));

  // Sending before resolving applies nothing; after "keep mine" everything goes.
  ostrel::RecordsetPtr none;
  db().SendBatchConf(fresh, none, ostrel::adAffectAll);
  EXPECT_TRUE(none);
  EXPECT_EQ(Row(1), "apple|3|-");
  carried.conflicts.ResolveAll(*fresh, Resolution::kKeepMine);
  mine_ = fresh;
  EXPECT_TRUE(Send().Empty());
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty > 100"), "6");
  EXPECT_EQ(Row(3), "fig|103|theirs");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE id IN (7, 8)"), "0");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE name LIKE 'new%'"), "2");
}

OSTREL_DATABASE_SUITE(ResolveTest);

}  // namespace
}  // namespace ostrel::test
