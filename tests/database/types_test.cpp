// How each database type is carried, both ways: a value of every mapped type loads
// as the expected Ostrel type and value, and an edit of it is saved (its loaded
// value serving as the baseline of the optimistic check) and reads back unchanged.
#include <gtest/gtest.h>

#include "backend.h"
#include "ostrel/database.h"

namespace ostrel::test {
namespace {

using ostrel::DataType;
using ostrel::DateTime;
using ostrel::Decimal;
using ostrel::Variant;

// One value followed through its three states: stored by an SQL literal, edited through the
// recordset, read again after the save. The expected reread is kept apart from the edit because
// the database may reshape what it stores: char(4) takes "cd" and gives back "cd  ", numeric(12,3)
// takes 7.25 and gives back 7.250.
struct TypeCase {
  std::string type;     // the column's declared type
  std::string literal;  // SQL literal stored first
  DataType carried;
  Variant loaded;
  Variant edited;  // written through the recordset
  Variant reread;  // read back after the save
};

// Runs each case on a table of its own through one shared Database. Table names come from the
// position in the list (types0, types1, ...), so a backend can take one list: a second run on it
// would collide on CREATE TABLE.
void RunCases(Backend& backend, const std::vector<TypeCase>& cases) {
  corvel::Database db;
  db.setConnect(backend.Connect());
  db.setFetchMetaData(true);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TypeCase& c = cases[i];
    // The checks below are EXPECTs, so the loop goes on after a mismatch and the trace tells which
    // type and literal it belongs to.
    SCOPED_TRACE(c.type + " " + c.literal);
    std::string table = "types" + std::to_string(i);
    // The key is column 0 and v is column 1, the index checked below. An empty type leaves v with
    // no declared type, which SQLite accepts.
    backend.Exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + c.type + ")");
    backend.Exec("INSERT INTO " + table + " VALUES (1, " + c.literal + ")");
    ostrel::RecordsetPtr rs = db.OpenRecordset(table);
    EXPECT_EQ(rs->Columns()[1].type, c.carried);
    EXPECT_EQ(rs->Fields()["v"].Value(), c.loaded);
    // The table holds one row and the recordset is on it after opening, so no positioning is
    // needed before the edit.
    rs->Fields()["v"].setValue(c.edited);
    rs->Update();
    // A save that throws is recorded as a failure of this case, and the remaining types still run.
    EXPECT_NO_THROW(db.SendBatch(rs, ostrel::adAffectAll));
    // Opens the table again, so the value comes from the database and not from the edited row
    // still held in rs.
    EXPECT_EQ(db.OpenRecordset(table)->Fields()["v"].Value(), c.reread);
  }
}

// The declared type decides how a stored value is carried: the literal 1 loads as true from a
// BOOLEAN column, while 7 in the column without a type loads as an integer.
TEST(TypesTest, SqliteDeclaredTypes) {
  auto t = DateTime::FromCivil(2024, 1, 2, 3, 4, 5);
  // Carries microseconds, unlike t, so a save that dropped the fraction would fail the reread.
  auto later = DateTime::FromCivil(2025, 6, 7, 8, 9, 10, 123456);
  // The same bytes as the literal x'00ff'. The leading zero would end a value handled as a C
  // string, and 255 cannot occur in UTF-8 text.
  ostrel::Bytes bytes{0, 255};
  // Empty text and empty blobs must load as empty values, not as null. Both date spellings, with a
  // space or with T and Z, must give the same t.
  std::vector<TypeCase> cases = {
      {"INTEGER", "42", DataType::kInteger, Variant(42), Variant(43), Variant(43)},
      {"BOOLEAN", "1", DataType::kBoolean, Variant(true), Variant(false), Variant(false)},
      {"REAL", "0.1", DataType::kDouble, Variant(0.1), Variant(0.2), Variant(0.2)},
      {"DECIMAL(10,2)", "12.5", DataType::kDecimal, Variant(Decimal{"12.5"}),
       Variant(Decimal{"7.25"}), Variant(Decimal{"7.25"})},
      {"TEXT", "'x'", DataType::kText, Variant("x"), Variant("y"), Variant("y")},
      {"TEXT", "''", DataType::kText, Variant(""), Variant("y"), Variant("y")},
      {"TEXT", "'x'", DataType::kText, Variant("x"), Variant(""), Variant("")},
      {"VARCHAR(5)", "'abc'", DataType::kText, Variant("abc"), Variant("d"), Variant("d")},
      {"BLOB", "x'00ff'", DataType::kBytes, Variant(bytes), Variant(ostrel::Bytes{1}),
       Variant(ostrel::Bytes{1})},
      {"BLOB", "x''", DataType::kBytes, Variant(ostrel::Bytes{}), Variant(ostrel::Bytes{1}),
       Variant(ostrel::Bytes{1})},
      {"DATETIME", "'2024-01-02 03:04:05'", DataType::kDateTime, Variant(t), Variant(later),
       Variant(later)},
      {"TIMESTAMP", "'2024-01-02T03:04:05Z'", DataType::kDateTime, Variant(t), Variant(later),
       Variant(later)},
      {"", "7", DataType::kInteger, Variant(7), Variant(8), Variant(8)},
  };
  auto backend = MakeSqliteBackend();
  RunCases(*backend, cases);
}

TEST(TypesTest, PostgresTypes) {
  // Time parts default to zero, so civil(2024, 2, 29) is midnight, the form in which a date column
  // is expected.
  auto civil = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return Variant(DateTime::FromCivil(y, mo, d, h, mi, s, us));
  };
  // Several expectations differ from the literal. 9007199254740993 is 2^53 + 1, which a double
  // would round to ...992. A real holds 1.1 as the nearest float, so the expected double is 1.1f
  // widened, not 1.1. 03:04:05+02 becomes 01:04:05 in UTC. jsonb and uuid come back in the
  // server's own spelling, while json keeps its double space.
  std::vector<TypeCase> cases = {
      {"smallint", "12", DataType::kInteger, Variant(12), Variant(-3), Variant(-3)},
      {"integer", "-5", DataType::kInteger, Variant(-5), Variant(6), Variant(6)},
      {"bigint", "9007199254740993", DataType::kInteger, Variant(std::int64_t{9007199254740993}),
       Variant(std::int64_t{-1} << 62), Variant(std::int64_t{-1} << 62)},
      {"real", "1.1", DataType::kDouble, Variant(static_cast<double>(1.1f)), Variant(2.5),
       Variant(2.5)},
      {"double precision", "0.1", DataType::kDouble, Variant(0.1), Variant(1e-300),
       Variant(1e-300)},
      {"numeric(12,3)", "12.5", DataType::kDecimal, Variant(Decimal{"12.500"}),
       Variant(Decimal{"7.25"}), Variant(Decimal{"7.250"})},
      {"numeric", "-0.000123", DataType::kDecimal, Variant(Decimal{"-0.000123"}),
       Variant(Decimal{"123456789012345678901234.5"}),
       Variant(Decimal{"123456789012345678901234.5"})},
      {"text", "'x'", DataType::kText, Variant("x"), Variant("y"), Variant("y")},
      {"text", "''", DataType::kText, Variant(""), Variant("y"), Variant("y")},
      {"text", "'x'", DataType::kText, Variant("x"), Variant(""), Variant("")},
      {"varchar(10)", "'ab'", DataType::kText, Variant("ab"), Variant("cd"), Variant("cd")},
      {"char(4)", "'ab'", DataType::kText, Variant("ab  "), Variant("cd"), Variant("cd  ")},
      {"boolean", "true", DataType::kBoolean, Variant(true), Variant(false), Variant(false)},
      {"bytea", "'\\x00ff'", DataType::kBytes, Variant(ostrel::Bytes{0, 255}),
       Variant(ostrel::Bytes{}), Variant(ostrel::Bytes{})},
      {"date", "'2024-02-29'", DataType::kDateTime, civil(2024, 2, 29), civil(2025, 1, 1),
       civil(2025, 1, 1)},
      {"timestamp", "'2024-01-02 03:04:05.678901'", DataType::kDateTime,
       civil(2024, 1, 2, 3, 4, 5, 678901), civil(1999, 12, 31, 23, 59, 59),
       civil(1999, 12, 31, 23, 59, 59)},
      {"timestamptz", "'2024-01-02 03:04:05+02'", DataType::kDateTime, civil(2024, 1, 2, 1, 4, 5),
       civil(2030, 5, 6, 7, 8, 9, 10), civil(2030, 5, 6, 7, 8, 9, 10)},
      {"uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", DataType::kText,
       Variant("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
       Variant("00000000-0000-0000-0000-000000000001"),
       Variant("00000000-0000-0000-0000-000000000001")},
      {"json", "'{\"a\":  1}'", DataType::kText, Variant("{\"a\":  1}"), Variant("[1, 2]"),
       Variant("[1, 2]")},
      {"jsonb", "'{\"a\":1}'", DataType::kText, Variant("{\"a\": 1}"), Variant("{\"b\":2}"),
       Variant("{\"b\": 2}")},
      {"interval", "'1 day'", DataType::kText, Variant("1 day"), Variant("02:00:00"),
       Variant("02:00:00")},
      {"integer[]", "'{1,2}'", DataType::kText, Variant("{1,2}"), Variant("{3}"), Variant("{3}")},
  };
  auto backend = MakePostgresBackend();
  RunCases(*backend, cases);
}

}  // namespace
}  // namespace ostrel::test
