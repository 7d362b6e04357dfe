// Conflicts and failures: a row changed or deleted on the server since it was read
// is a conflict that saves nothing and loses nothing; a constraint that fails on one
// row of a batch applies none of it and leaves every change pending.
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class ConflictTest : public DatabaseSuite {
 protected:
  // Two users read the items; the first changes pear's qty and saves it.
  void FirstUserSaves(const std::function<void(ostrel::Recordset&)>& change) {
    CreateItems();
    second_ = Open("items");
    auto first_db = NewDatabase();
    ostrel::RecordsetPtr first = first_db->OpenRecordset("items");
    Seek(*first, "name", Variant("pear"));
    change(*first);
    first_db->SendBatch(first, ostrel::adAffectAll);
    Seek(*second_, "name", Variant("pear"));
    Set(*second_, "qty", Variant(50));
    second_->Update();
  }
  // Items x1 ... x3000 (ids 4 to 3003) after the three of CreateItems: a batch
  // changing them all goes to the database in three chunks.
  void AddManyItems() {
    backend().Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO items (name, qty) SELECT 'x' || i, i FROM n");
  }
  ostrel::RecordsetPtr second_;
};

TEST_P(ConflictTest, SecondWriterGetsConflictAndNothingIsLost) {
  FirstUserSaves([](ostrel::Recordset& rs) {
    Set(rs, "qty", Variant(6));
    rs.Update();
  });
  try {
    db().SendBatch(second_, ostrel::adAffectAll);
    FAIL() << "the second writer overwrote the first";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConflict);
    EXPECT_NE(e.Description().find("1 row"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("id = 2"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE id = 2"), "6");
  EXPECT_EQ(second_->PendingCount(), 1u);
  EXPECT_EQ(second_->Fields()["qty"].Value(), Variant(50));
}

TEST_P(ConflictTest, SendBatchConfHandsBackServerAndClientValues) {
  FirstUserSaves([](ostrel::Recordset& rs) {
    Set(rs, "qty", Variant(6));
    rs.Update();
  });
  ostrel::RecordsetPtr conflicts;
  db().SendBatchConf(second_, conflicts, ostrel::adAffectAll);
  ASSERT_TRUE(conflicts);
  ASSERT_EQ(conflicts->RecordCount(), 1);
  EXPECT_TRUE(conflicts->IsReadOnly());
  EXPECT_EQ(conflicts->Fields()["id"].Value(), Variant(2));
  EXPECT_EQ(conflicts->Fields()["deleted_on_server"].Value(), Variant(false));
  EXPECT_EQ(conflicts->Fields()["qty"].Value(), Variant(50));
  EXPECT_EQ(conflicts->Fields()["qty_server"].Value(), Variant(6));
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE id = 2"), "6");
  EXPECT_EQ(second_->PendingCount(), 1u);
}

TEST_P(ConflictTest, RowDeletedOnServerIsAConflictToo) {
  FirstUserSaves([](ostrel::Recordset& rs) { rs.Delete(); });
  ostrel::RecordsetPtr conflicts;
  db().SendBatchConf(second_, conflicts, ostrel::adAffectAll);
  ASSERT_TRUE(conflicts);
  ASSERT_EQ(conflicts->RecordCount(), 1);
  EXPECT_EQ(conflicts->Fields()["deleted_on_server"].Value(), Variant(true));
  EXPECT_TRUE(conflicts->Fields()["qty_server"].Value().IsNull());
}

// A delete is checked against every column the client read, so a row another user
// changed meanwhile, in any column (a nullable one too, to or from NULL), is not
// deleted: the delete conflicts and stays pending.
TEST_P(ConflictTest, DeleteOfARowChangedMeanwhileConflictsAndDeletesNothing) {
  CreateItems();
  for (const char* change : {"qty = 7", "note = 'changed'", "note = NULL", "status = 'old'"}) {
    SCOPED_TRACE(change);
    backend().Exec("UPDATE items SET qty = 5, note = 'ripe', status = 'new' WHERE id = 2");
    ostrel::RecordsetPtr rs = NewDatabase()->OpenRecordset("items");
    Seek(*rs, "name", Variant("pear"));
    rs->Delete();
    backend().Exec(std::string("UPDATE items SET ") + change + " WHERE id = 2");
    ostrel::RecordsetPtr conflicts;
    auto db = NewDatabase();
    db->SendBatchConf(rs, conflicts, ostrel::adAffectAll);
    ASSERT_TRUE(conflicts);
    EXPECT_EQ(conflicts->RecordCount(), 1);
    EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE id = 2"), "1");
    EXPECT_EQ(rs->PendingCount(), 1u);
  }
  // From NULL to a value as well.
  backend().Exec("UPDATE items SET note = NULL WHERE id = 1");
  ostrel::RecordsetPtr rs = Open("items");
  Seek(*rs, "name", Variant("apple"));
  rs->Delete();
  backend().Exec("UPDATE items SET note = 'now set' WHERE id = 1");
  EXPECT_THROW(db().SendBatch(rs, ostrel::adAffectAll), ostrel::Error);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE id = 1"), "1");
}

TEST_P(ConflictTest, NoConflictGivesNoConflictRecordset) {
  CreateItems();
  auto rs = Open("items");
  Set(*rs, "qty", Variant(4));
  rs->Update();
  ostrel::RecordsetPtr conflicts = rs;  // must be reset
  db().SendBatchConf(rs, conflicts, ostrel::adAffectAll);
  EXPECT_FALSE(conflicts);
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE id = 1"), "4");
}

TEST_P(ConflictTest, ChangingAnUnchangedColumnOfAChangedRowIsNoConflict) {
  // The check covers the changed columns only: another user's change of a different
  // column of the same row stays, and ours goes in beside it.
  CreateItems();
  auto mine = Open("items");
  backend().Exec("UPDATE items SET note = 'theirs' WHERE id = 1");
  Set(*mine, "qty", Variant(8));
  mine->Update();
  db().SendBatch(mine, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT note || ' ' || qty FROM items WHERE id = 1"), "theirs 8");
}

TEST_P(ConflictTest, NullBaselinesAreComparedSafely) {
  CreateItems();
  auto rs = Open("items");  // apple's note is NULL
  Set(*rs, "note", Variant("first"));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT note FROM items WHERE id = 1"), "first");
  auto stale = NewDatabase()->OpenRecordset("items");
  backend().Exec("UPDATE items SET note = NULL WHERE id = 1");
  Seek(*stale, "id", Variant(1));
  Set(*stale, "note", Variant("second"));
  stale->Update();
  EXPECT_THROW(db().SendBatch(stale, ostrel::adAffectAll), ostrel::Error);
  EXPECT_EQ(backend().Query("SELECT note FROM items WHERE id = 1"), "NULL");
}

TEST_P(ConflictTest, ConstraintFailingOnThirdOfFiveAppliesNoneAndKeepsAllPending) {
  CreateItems();
  backend().Exec("INSERT INTO items (name, qty) VALUES ('plum', 2), ('lime', 4)");
  auto rs = Open("SELECT id, name, qty FROM items ORDER BY id");
  int n = 0;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext(), ++n)
    Set(*rs, "qty", Variant(n == 2 ? -1 : 100 + n));
  rs->MoveFirst();
  ASSERT_EQ(rs->PendingCount(), 5u);
  try {
    db().SendBatch(rs, ostrel::adAffectAll);
    FAIL() << "the CHECK constraint did not fail";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConstraint) << e.Description();
    EXPECT_NE(e.Description().find("id = 3"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(rs->PendingCount(), 5u);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty >= 100"), "0");
  // Fixing the bad value lets the same batch through.
  rs->Move(2, ostrel::adBookmarkFirst);
  Set(*rs, "qty", Variant(102));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty >= 100"), "5");
}

// Rows go to the database in chunks: a row refused in the first chunk ends the
// batch there, and its own failure is the one reported.
TEST_P(ConflictTest, ARowRefusedEarlyInALargeBatchIsTheFailureReported) {
  CreateItems();
  AddManyItems();
  auto rs = Open("SELECT id, name, qty FROM items ORDER BY id");
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
    Set(*rs, "qty", Variant(rs->Fields()["name"].Value() == Variant("pear") ? -1 : 5000));
  ASSERT_EQ(rs->PendingCount(), 3003u);
  try {
    db().SendBatch(rs, ostrel::adAffectAll);
    FAIL() << "the CHECK constraint did not fail";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConstraint) << e.Description();
    EXPECT_NE(e.Description().find("id = 2"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(rs->PendingCount(), 3003u);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty = 5000"), "0");
}

// A chunk may still be running when the next one goes out: the rows that conflict
// in every chunk come back, whichever chunk they are in.
TEST_P(ConflictTest, ConflictsInEveryChunkOfALargeBatchAllComeBack) {
  CreateItems();
  AddManyItems();
  auto rs = Open("SELECT id, name, qty FROM items ORDER BY id");
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
    Set(*rs, "qty", Variant(5000));
  backend().Exec("UPDATE items SET qty = 7 WHERE name IN ('x10', 'x2900')");
  backend().Exec("DELETE FROM items WHERE name = 'x1500'");
  ostrel::RecordsetPtr conflicts;
  db().SendBatchConf(rs, conflicts, ostrel::adAffectAll);
  ASSERT_TRUE(conflicts);
  std::vector<Variant> ids;
  for (conflicts->MoveFirst(); !conflicts->Eof(); conflicts->MoveNext())
    ids.push_back(conflicts->Fields()["id"].Value());
  EXPECT_EQ(ids, (std::vector<Variant>{Variant(13), Variant(1503), Variant(2903)}));
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty = 5000"), "0");
  EXPECT_EQ(rs->PendingCount(), 3003u);
}

// A row refused in the second chunk, while the third (deletes, whose statement is
// prepared there first) is already at the database: nothing is saved, and the
// same connection then sends the mended batch, deletes and all.
TEST_P(ConflictTest, ARowRefusedInALaterChunkSavesNothingAndTheMendedBatchGoes) {
  CreateItems();
  AddManyItems();
  auto rs = Open("SELECT id, name, qty FROM items ORDER BY id");
  rs->MoveFirst();
  for (int n = 0; n < 2048; ++n, rs->MoveNext())
    Set(*rs, "qty", Variant(n == 2047 ? -1 : 5000));
  for (int n = 0; n < 100; ++n, rs->MoveNext())
    rs->Delete();
  ASSERT_EQ(rs->PendingCount(), 2148u);
  try {
    db().SendBatch(rs, ostrel::adAffectAll);
    FAIL() << "the CHECK constraint did not fail";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConstraint) << e.Description();
    EXPECT_NE(e.Description().find("id = 2048"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(rs->PendingCount(), 2148u);
  EXPECT_EQ(backend().Query("SELECT count(*) || ' ' || sum(qty) FROM items"), "3003 4501509");
  rs->Move(2047, ostrel::adBookmarkFirst);
  Set(*rs, "qty", Variant(5000));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty = 5000"), "2048");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items"), "2903");
}

OSTREL_DATABASE_SUITE(ConflictTest);

}  // namespace
}  // namespace ostrel::test
