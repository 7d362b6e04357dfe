// SQLite types values, not columns: a SELECT whose later rows hold values of
// another type than the first opens, each column widening as far as its values
// need (and no further), directly and through ostrel-server, and the widened
// recordset still sends its changes.
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::DataType;
using ostrel::Variant;

// Adds nothing to the fixture, but a suite of its own can be instantiated with a narrower list of
// backends.
class WidenTest : public DatabaseSuite {};

// Each source selects id first and the tested value second. The values are given in the widened
// type, so an integer 2 in a column that ends as double is expected as 2.0.
struct WidenCase {
  const char* source;
  DataType type;
  // Compared by position with the rows as the query returns them, so the case sorted by id DESC
  // lists the value of id 3 first.
  std::vector<Variant> values;  // in id order
};

TEST_P(WidenTest, ColumnsWidenAsFarAsTheirValuesNeed) {
  // The column x has no declared type and mixes null, an integer and text. The BOOLEAN columns
  // also hold numbers that are not booleans: 5 in t, a large integer and 0.5 in u.
  backend().Exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, flag BOOLEAN, r REAL, x);"
      "INSERT INTO t VALUES (1, 2, 1, 1.5, NULL), (2, 3, 0, 2.0, 4), "
      "(3, 9007199254740993, 5, 9007199254740993, 'four');"
      "CREATE TABLE u (id INTEGER PRIMARY KEY, flag BOOLEAN);"
      "INSERT INTO u VALUES (1, 1), (2, 9007199254740993), (3, 0.5)");
  // 2^53 + 1, the first positive integer a double cannot hold.
  const std::int64_t big = 9007199254740993;
  // Integers beside fractions become double while each of them fits exactly: 2, 3 and 0.5 do. With
  // 9007199254740993 among them the column must be decimal, whichever comes first. Text takes in
  // everything, turning 7 into "7". A leading null does not fix the type: null and 4 make an
  // integer column.
  const std::vector<WidenCase> cases = {
      {"SELECT id, i * r AS v FROM t WHERE id < 3 ORDER BY id",
       DataType::kDouble,
       {Variant(3.0), Variant(6.0)}},
      {"SELECT id, CASE id WHEN 1 THEN 2 ELSE 2.5 END AS v FROM t ORDER BY id",
       DataType::kDouble,
       {Variant(2.0), Variant(2.5), Variant(2.5)}},
      {"SELECT id, CASE id WHEN 2 THEN 0.5 ELSE i END AS v FROM t ORDER BY id",
       DataType::kDecimal,
       {Variant(ostrel::Decimal{"2"}), Variant(ostrel::Decimal{"0.5"}),
        Variant(ostrel::Decimal{"9007199254740993"})}},
      {"SELECT id, CASE id WHEN 3 THEN 0.5 ELSE i END AS v FROM t ORDER BY id",
       DataType::kDouble,
       {Variant(2.0), Variant(3.0), Variant(0.5)}},
      {"SELECT id, CASE id WHEN 1 THEN 0.5 ELSE i END AS v FROM t ORDER BY id DESC",
       DataType::kDecimal,
       {Variant(ostrel::Decimal{"9007199254740993"}), Variant(ostrel::Decimal{"3"}),
        Variant(ostrel::Decimal{"0.5"})}},
      {"SELECT id, CASE id WHEN 1 THEN 7 ELSE 'seven' END AS v FROM t ORDER BY id",
       DataType::kText,
       {Variant("7"), Variant("seven"), Variant("seven")}},
      {"SELECT id, flag AS v FROM t ORDER BY id",
       DataType::kInteger,
       {Variant(std::int64_t{1}), Variant(std::int64_t{0}), Variant(std::int64_t{5})}},
      {"SELECT id, flag AS v FROM u ORDER BY id",
       DataType::kDecimal,
       {Variant(ostrel::Decimal{"1"}), Variant(ostrel::Decimal{"9007199254740993"}),
        Variant(ostrel::Decimal{"0.5"})}},
      {"SELECT id, x AS v FROM t ORDER BY id",
       DataType::kText,
       {Variant::MakeNull(), Variant("4"), Variant("four")}},
      {"SELECT id, x AS v FROM t WHERE id < 3 ORDER BY id",
       DataType::kInteger,
       {Variant::MakeNull(), Variant(std::int64_t{4})}},
      {"SELECT id, i AS v FROM t ORDER BY id",
       DataType::kInteger,
       {Variant(std::int64_t{2}), Variant(std::int64_t{3}), Variant(big)}},
  };
  for (const WidenCase& c : cases) {
    SCOPED_TRACE(c.source);
    ostrel::RecordsetPtr rs = Open(c.source);
    EXPECT_EQ(rs->Columns()[1].type, c.type);
    // The loop below indexes rows by the expected count, so a wrong count has to end the test
    // here.
    ASSERT_EQ(rs->RecordCount(), static_cast<std::int64_t>(c.values.size()));
    for (std::size_t row = 0; row < c.values.size(); ++row)
      EXPECT_EQ(rs->ValueAt(static_cast<std::int64_t>(row), 1), c.values[row])
          << "row " << row << ": " << rs->ValueAt(static_cast<std::int64_t>(row), 1).ToText();
  }
}

// One text value after 14,999 integers: the rows already loaded must be converted too, not just
// those that follow.
TEST_P(WidenTest, AColumnWidensAfterManyRows) {
  // There is no ORDER BY, so the checks rely on rows arriving as the recursion makes them: row n
  // holds k = n + 1, which puts 'many' at row 14999.
  ostrel::RecordsetPtr rs = Open(
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20000) "
      "SELECT k, CASE k WHEN 15000 THEN 'many' ELSE k END AS v FROM n");
  ASSERT_EQ(rs->RecordCount(), 20000);
  EXPECT_EQ(rs->Columns()[1].type, DataType::kText);
  EXPECT_EQ(rs->ValueAt(0, 1), Variant("1"));
  EXPECT_EQ(rs->ValueAt(14999, 1), Variant("many"));
  EXPECT_EQ(rs->ValueAt(19999, 1), Variant("20000"));
  // Widening is per column: k stays an integer beside the widened v.
  EXPECT_EQ(rs->ValueAt(19999, 0), Variant(std::int64_t{20000}));
}

TEST_P(WidenTest, AWidenedTableColumnStillSendsItsChanges) {
  // SQLite keeps 2.5 as a real even in an INTEGER column, and that value makes qty a double.
  backend().Exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, name TEXT);"
      "INSERT INTO t VALUES (1, 2, 'a'), (2, 2.5, 'b')");
  ostrel::RecordsetPtr rs = Open("t");
  ASSERT_EQ(rs->Columns()[1].type, DataType::kDouble);
  Seek(*rs, "id", Variant(std::int64_t{2}));
  Set(*rs, "name", Variant("b2"));
  // Edits the widened column itself, so its loaded 2.5 has to match the stored value when the
  // update is checked.
  Set(*rs, "qty", Variant(3.25));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(rs->PendingCount(), 0u);
  // Read past the recordset, straight from the backend. A value cut back to the declared INTEGER
  // would show as b2:3.
  EXPECT_EQ(backend().Query("SELECT name || ':' || qty FROM t WHERE id = 2"), "b2:3.25");
}

// A database stored as UTF-16 hands its text out converted: the loader reads each
// cell's length after its text, so a converted cell keeps its UTF-8 length.
TEST_P(WidenTest, AUtf16DatabaseReadsItsTextAsWritten) {
  backend().Exec(
      "PRAGMA encoding = 'UTF-16le';"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB, x);"
      "INSERT INTO t VALUES (1, 'Grüße, 日本', x'00ff10', 7), (2, '', x'', 'acht ü')");
  // Without this check the test could pass on a UTF-8 database, where no text is converted.
  ASSERT_EQ(backend().Query("PRAGMA encoding"), "UTF-16le");
  ostrel::RecordsetPtr rs = Open("SELECT name, data, x FROM t ORDER BY id");
  ASSERT_EQ(rs->RecordCount(), 2);
  // This text is 18 bytes in UTF-16 but 15 in UTF-8, so a length taken before the conversion would
  // be wrong.
  EXPECT_EQ(rs->ValueAt(0, 0), Variant("Grüße, 日本"));
  EXPECT_EQ(rs->ValueAt(1, 0), Variant(""));
  // Blobs are not converted: all three bytes must arrive, the leading zero included.
  EXPECT_EQ(rs->ValueAt(0, 1), Variant(ostrel::Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(rs->ValueAt(1, 1), Variant(ostrel::Bytes{}));
  EXPECT_EQ(rs->Columns()[2].type, DataType::kText);
  EXPECT_EQ(rs->ValueAt(0, 2), Variant("7"));
  EXPECT_EQ(rs->ValueAt(1, 2), Variant("acht ü"));
}

// Matches on part of the name, so every backend whose name contains "sqlite" is kept, not just the
// one called exactly that.
std::vector<BackendSpec> SqliteBackends() {
  std::vector<BackendSpec> out;
  for (BackendSpec& b : AllBackends())
    if (b.name.find("sqlite") != std::string::npos) out.push_back(std::move(b));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Backends, WidenTest, ::testing::ValuesIn(SqliteBackends()), BackendName);

}  // namespace
}  // namespace ostrel::test
