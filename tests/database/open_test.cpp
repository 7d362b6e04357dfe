// Opening record sources: tables, queries, empty and single-row results, the values
// that must survive the trip (NULLs, unicode, bytes, large text), and sources that
// must be refused.
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::DataType;
using ostrel::Variant;

class OpenTest : public DatabaseSuite {};

TEST_P(OpenTest, TableStandsOnFirstRowWithTypedColumns) {
  CreateItems();
  auto rs = Open("items");
  ASSERT_EQ(rs->RecordCount(), 3);
  EXPECT_FALSE(rs->Bof());
  EXPECT_FALSE(rs->Eof());
  ASSERT_EQ(rs->Columns().size(), 5u);
  EXPECT_EQ(rs->Columns()[0].name, "id");
  EXPECT_EQ(rs->Columns()[0].type, DataType::kInteger);
  EXPECT_EQ(rs->Columns()[1].type, DataType::kText);
  EXPECT_EQ(rs->Fields()["name"].Value(), Variant("apple"));
  EXPECT_EQ(rs->Fields()["qty"].Value(), Variant(3));
  EXPECT_TRUE(rs->Fields()["note"].Value().IsNull());
  EXPECT_EQ(rs->Source(), "items");
}

TEST_P(OpenTest, SelectWithFilterAndOrder) {
  CreateItems();
  auto rs = Open("SELECT name, qty * 2 AS twice FROM items WHERE qty > 1 ORDER BY qty DESC;");
  ASSERT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->ValueAt(0, 0), Variant("pear"));
  EXPECT_EQ(rs->ValueAt(0, 1), Variant(10));
  EXPECT_EQ(rs->ValueAt(1, 0), Variant("apple"));
}

TEST_P(OpenTest, EmptyAndSingleRowResults) {
  CreateItems();
  auto empty = Open("SELECT id, name FROM items WHERE qty > 100");
  EXPECT_TRUE(empty->Bof());
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(empty->RecordCount(), 0);
  EXPECT_EQ(empty->Columns().size(), 2u);
  auto one = Open("SELECT id, name FROM items WHERE name = 'fig'");
  ASSERT_EQ(one->RecordCount(), 1);
  EXPECT_EQ(one->Fields()["name"].Value(), Variant("fig"));
}

TEST_P(OpenTest, NullsUnicodeBytesAndLargeTextSurviveTheTrip) {
  backend().Exec("CREATE TABLE blobs (id " + backend().AutoKey() + ", t TEXT, b " +
                 backend().BlobType() + ")");
  ostrel::Bytes all_bytes;
  for (int i = 0; i < 256; ++i)
    all_bytes.push_back(static_cast<std::uint8_t>(i));
  const std::string large(1 << 20, 'x');
  const std::vector<std::pair<Variant, Variant>> rows = {
      {Variant::MakeNull(), Variant::MakeNull()},
      {Variant("Grüße, 日本語, emoji 😀"), Variant(all_bytes)},
      {Variant(large), Variant(ostrel::Bytes{})},
      {Variant(""), Variant(ostrel::Bytes{0})},
  };
  auto rs = Open("blobs");
  for (const auto& [t, b] : rows) {
    rs->AddNew();
    Set(*rs, "t", t);
    Set(*rs, "b", b);
    rs->Update();
  }
  db().SendBatch(rs, ostrel::adAffectAll);
  auto back = NewDatabase()->OpenRecordset("SELECT t, b FROM blobs ORDER BY id");
  ASSERT_EQ(back->RecordCount(), 4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back->ValueAt(i, 0), rows[i].first) << "row " << i;
    EXPECT_EQ(back->ValueAt(i, 1), rows[i].second) << "row " << i;
  }
  EXPECT_EQ(backend().Query("SELECT length(t) FROM blobs WHERE id = 3"), "1048576");
}

TEST_P(OpenTest, RefusesSourcesThatAreNotOneSelect) {
  CreateItems();
  for (const char* source : {"DELETE FROM items", "SELECT 1; DELETE FROM items", "no_such_table",
                             "", "UPDATE items SET qty = 0"}) {
    try {
      Open(source);
      ADD_FAILURE() << "opened: " << source;
    } catch (const ostrel::Error& e) {
      EXPECT_FALSE(e.Description().empty());
    }
  }
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE qty > 0"), "3");
}

TEST_P(OpenTest, CommentsAndSemicolonsAfterTheStatementAreNoSecondStatement) {
  CreateItems();
  for (const char* source :
       {"SELECT * FROM items; -- every item", "SELECT * FROM items -- every item",
        "SELECT * FROM items /* every item */ ;", "SELECT * FROM items;\n-- one\n-- two\n",
        "SELECT * FROM items WHERE name <> '--' ; ;"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Open(source)->RecordCount(), 3);
  }
  for (const char* source : {"SELECT * FROM items; -- c\nDELETE FROM items",
                             "SELECT * FROM items; /* c */ DELETE FROM items"}) {
    SCOPED_TRACE(source);
    EXPECT_THROW(Open(source), ostrel::Error);
  }
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items"), "3");
}

TEST_P(OpenTest, DataModifyingQueryIsRefusedAndChangesNothing) {
  CreateItems();
  EXPECT_THROW(Open("WITH gone AS (DELETE FROM items RETURNING *) SELECT * FROM gone"),
               ostrel::Error);
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items"), "3");
}

// A large PostgreSQL table is copied in ranges of its blocks over several
// connections: every row must come once, in block order, rows moved by an update
// in their new place.
TEST_P(OpenTest, LargeTableComesWholeInBlockOrder) {
  if (GetParam().name.find("postgres") == std::string::npos) GTEST_SKIP() << "PostgreSQL only";
  backend().Exec("CREATE TABLE many (id INT, label TEXT)");
  backend().Exec("INSERT INTO many SELECT g, 'row ' || g FROM generate_series(1, 300000) g");
  backend().Exec("DELETE FROM many WHERE id % 7 = 0");
  backend().Exec("UPDATE many SET label = 'moved' WHERE id % 1000 = 1");
  backend().Exec("ANALYZE many");
  auto rs = Open("many");
  auto expected = Open("SELECT id, label FROM many ORDER BY ctid");
  ASSERT_EQ(rs->RecordCount(), 300000 - 300000 / 7);
  ASSERT_EQ(rs->RecordCount(), expected->RecordCount());
  std::int64_t first_difference = -1;
  for (std::int64_t r = 0; r < rs->RecordCount() && first_difference < 0; ++r)
    if (rs->ValueAt(r, 0) != expected->ValueAt(r, 0) ||
        rs->ValueAt(r, 1) != expected->ValueAt(r, 1))
      first_difference = r;
  EXPECT_EQ(first_difference, -1);
}

OSTREL_DATABASE_SUITE(OpenTest);

}  // namespace
}  // namespace ostrel::test
