// Sending changes: inserts, updates and deletes reach the database and come back
// on a fresh open, generated keys and defaults return into the row, only the
// current row travels with adAffectCurrent, and neither values nor table names can
// change what the SQL does.
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class SendTest : public DatabaseSuite {};

TEST_P(SendTest, InsertBringsBackGeneratedKeyAndDefault) {
  CreateItems();
  auto rs = Open("items");
  rs->AddNew();
  Set(*rs, "name", Variant("kiwi"));
  Set(*rs, "qty", Variant(7));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->Fields()["id"].Value(), Variant(4));
  EXPECT_EQ(rs->Fields()["status"].Value(), Variant("new"));
  EXPECT_EQ(rs->Fields()["id"].UnderlyingValue(), Variant(4));
  EXPECT_EQ(backend().Query("SELECT name FROM items WHERE id = 4"), "kiwi");
}

TEST_P(SendTest, UpdateAndDeleteRoundTrip) {
  CreateItems();
  auto rs = Open("items");
  Seek(*rs, "name", Variant("pear"));
  Set(*rs, "qty", Variant(9));
  Set(*rs, "note", Variant::MakeNull());
  rs->Update();
  Seek(*rs, "name", Variant("fig"));
  rs->Delete();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  auto back = NewDatabase()->OpenRecordset("SELECT name, qty, note FROM items ORDER BY id");
  ASSERT_EQ(back->RecordCount(), 2);
  EXPECT_EQ(back->ValueAt(1, 0), Variant("pear"));
  EXPECT_EQ(back->ValueAt(1, 1), Variant(9));
  EXPECT_TRUE(back->ValueAt(1, 2).IsNull());
  // A second send has nothing left to do.
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items"), "2");
}

// A batch of more rows than go to the database at once, new rows among changed and
// deleted ones: every new row gets the key and default the database gave it.
TEST_P(SendTest, ALargeBatchBringsBackEachNewRowsKey) {
  CreateItems();
  auto rs = Open("items");
  Seek(*rs, "name", Variant("pear"));
  Set(*rs, "qty", Variant(6));
  rs->Update();
  Seek(*rs, "name", Variant("fig"));
  rs->Delete();
  for (int i = 0; i < 2500; ++i) {
    rs->AddNew();
    Set(*rs, "name", Variant("new " + std::to_string(i)));
    Set(*rs, "qty", Variant(i));
    rs->Update();
  }
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  auto back = NewDatabase()->OpenRecordset("SELECT id, name, qty, status FROM items ORDER BY id");
  ASSERT_EQ(back->RecordCount(), rs->RecordCount());
  for (std::int64_t row = 0; row < back->RecordCount(); ++row) {
    for (const char* column : {"id", "name", "qty", "status"}) {
      const std::size_t col = rs->Fields()[column].Index();
      ASSERT_EQ(rs->ValueAt(row, col), back->ValueAt(row, back->Fields()[column].Index()))
          << column << " of row " << row;
    }
  }
}

// A second batch reads each row where its values live by then: the baseline the
// first batch's acknowledgement left (an update and a delete are checked against
// it), the cells as loaded, a new row, the edit still in progress on the current row.
TEST_P(SendTest, ASecondBatchIsCheckedAgainstWhatTheFirstLeft) {
  CreateItems();
  auto rs = Open("items");
  Seek(*rs, "name", Variant("apple"));
  Set(*rs, "qty", Variant(4));
  Seek(*rs, "name", Variant("pear"));
  Set(*rs, "note", Variant("soft"));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  Seek(*rs, "name", Variant("apple"));
  Set(*rs, "qty", Variant(5));
  Seek(*rs, "name", Variant("pear"));
  rs->Delete();
  rs->AddNew();
  Set(*rs, "name", Variant("kiwi"));
  rs->Update();
  Seek(*rs, "name", Variant("fig"));
  Set(*rs, "note", Variant("dried"));  // not completed
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE name = 'apple'"), "5");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE name = 'pear'"), "0");
  EXPECT_EQ(backend().Query("SELECT note FROM items WHERE name = 'fig'"), "dried");
  EXPECT_EQ(backend().Query("SELECT status FROM items WHERE name = 'kiwi'"), "new");
}

TEST_P(SendTest, AffectCurrentSendsOnlyTheCurrentRow) {
  CreateItems();
  auto rs = Open("items");
  Seek(*rs, "name", Variant("apple"));
  Set(*rs, "qty", Variant(10));
  rs->Update();
  Seek(*rs, "name", Variant("pear"));
  Set(*rs, "qty", Variant(20));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectCurrent);
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE name = 'pear'"), "20");
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE name = 'apple'"), "3");
  EXPECT_EQ(rs->PendingCount(), 1u);
  db().SendBatch(rs, ostrel::adAffectGroup);  // 2 behaves as 3
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE name = 'apple'"), "10");
}

TEST_P(SendTest, ValuesWithQuotesSemicolonsAndKeywordsRoundTrip) {
  CreateItems();
  const std::vector<std::string> values = {"O'Brien",
                                           "\"double\"",
                                           "x'); DROP TABLE items; --",
                                           "SELECT * FROM items;",
                                           "NULL",
                                           "?1 $1 :a @b",
                                           "back\\slash",
                                           "'' OR 1=1 --"};
  auto rs = Open("items");
  for (const std::string& v : values) {
    rs->AddNew();
    Set(*rs, "name", Variant(v));
    Set(*rs, "note", Variant(v));
    rs->Update();
  }
  db().SendBatch(rs, ostrel::adAffectAll);
  // Edit them again: the values are now baselines in the optimistic check.
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    if (rs->Fields()["id"].Value().ToInt64() <= 3) continue;
    Set(*rs, "note", Variant(rs->Fields()["name"].Value().AsText() + ";"));
  }
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  auto back = NewDatabase()->OpenRecordset("SELECT name, note FROM items WHERE id > 3 ORDER BY id");
  ASSERT_EQ(back->RecordCount(), static_cast<std::int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back->ValueAt(i, 0), Variant(values[i]));
    EXPECT_EQ(back->ValueAt(i, 1), Variant(values[i] + ";"));
  }
}

TEST_P(SendTest, TableAndColumnNamesWithSpacesAndQuotesAreQuoted) {
  backend().Exec("CREATE TABLE \"order \"\"x\"\"; items\" (\"the id\" " + backend().AutoKey() +
                 ", \"what \"\"it\"\" is\" TEXT)");
  backend().Exec("INSERT INTO \"order \"\"x\"\"; items\" (\"what \"\"it\"\" is\") VALUES ('a')");
  auto rs = Open("order \"x\"; items");
  ASSERT_FALSE(rs->IsReadOnly()) << rs->ReadOnlyReason();
  EXPECT_EQ(rs->Columns()[1].name, "what \"it\" is");
  Set(*rs, "what \"it\" is", Variant("b"));
  rs->Update();
  rs->AddNew();
  Set(*rs, "what \"it\" is", Variant("c"));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM \"order \"\"x\"\"; items\""), "2");
  EXPECT_EQ(backend().Query("SELECT \"what \"\"it\"\" is\" FROM \"order \"\"x\"\"; items\" "
                            "WHERE \"the id\" = 1"),
            "b");
  EXPECT_THROW(Open("items\"; DROP TABLE x; --"), ostrel::Error);
}

OSTREL_DATABASE_SUITE(SendTest);

}  // namespace
}  // namespace ostrel::test
