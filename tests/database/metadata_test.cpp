// Field metadata: without FetchMetaData a recordset is read-only; with it the base
// table, base column, key and generated columns come from the database, and a
// recordset that could not be saved says why it is read-only.
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class MetadataTest : public DatabaseSuite {};

TEST_P(MetadataTest, WithoutFetchMetaDataTheRecordsetIsReadOnly) {
  CreateItems();
  auto rs = NewDatabase(false)->OpenRecordset("items");
  ASSERT_TRUE(rs->IsReadOnly());
  EXPECT_NE(rs->ReadOnlyReason().find("FetchMetaData"), std::string::npos);
  EXPECT_TRUE(rs->Columns()[0].base_table.empty());
  try {
    Set(*rs, "name", Variant("changed"));
    ADD_FAILURE() << "a read-only recordset took a write";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrFeatureNotAvailable);
  }
  EXPECT_THROW(rs->AddNew(), ostrel::Error);
}

TEST_P(MetadataTest, BaseColumnsKeyAndGeneratedColumnsComeFromTheDatabase) {
  CreateItems();
  auto rs = Open("SELECT name AS label, id, status, qty + 1 AS next_qty FROM items");
  ASSERT_FALSE(rs->IsReadOnly()) << rs->ReadOnlyReason();
  const auto& c = rs->Columns();
  EXPECT_EQ(c[0].base_table, "items");
  EXPECT_EQ(c[0].base_column, "name");
  EXPECT_FALSE(c[0].attributes & ostrel::kFieldNullable);
  EXPECT_TRUE(c[0].attributes & ostrel::kFieldUpdatable);
  EXPECT_TRUE(c[1].attributes & ostrel::kFieldKey);
  EXPECT_TRUE(c[1].attributes & ostrel::kFieldGenerated);
  EXPECT_TRUE(c[2].attributes & ostrel::kFieldGenerated);  // has a default
  EXPECT_FALSE(c[2].attributes & ostrel::kFieldKey);
  EXPECT_TRUE(c[3].base_table.empty());
  EXPECT_FALSE(c[3].attributes & ostrel::kFieldUpdatable);
}

TEST_P(MetadataTest, ReadOnlyReasonsNameWhatIsMissing) {
  CreateItems();
  backend().Exec("CREATE TABLE nokey (a INTEGER, b TEXT)");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT name, qty FROM items", "primary key"},
      {"nokey", "no primary key"},
      {"SELECT count(*) AS n FROM items", "none of its columns"},
      {"SELECT id, name, name AS again FROM items", "more than once"},
  };
  for (const auto& [source, words] : cases) {
    auto rs = Open(source);
    EXPECT_TRUE(rs->IsReadOnly()) << source;
    EXPECT_NE(rs->ReadOnlyReason().find(words), std::string::npos)
        << source << ": " << rs->ReadOnlyReason();
  }
}

TEST_P(MetadataTest, JoinIsUpdatableForTheTableWhoseKeyIsSelected) {
  CreateItems();
  backend().Exec("CREATE TABLE tags (tag TEXT, item_id INTEGER)");
  backend().Exec("INSERT INTO tags VALUES ('red', 1)");
  auto rs = Open("SELECT i.id, i.name, t.tag FROM items i JOIN tags t ON t.item_id = i.id");
  ASSERT_FALSE(rs->IsReadOnly()) << rs->ReadOnlyReason();
  EXPECT_TRUE(rs->Columns()[1].attributes & ostrel::kFieldUpdatable);
  EXPECT_FALSE(rs->Columns()[2].attributes & ostrel::kFieldUpdatable);
  EXPECT_EQ(rs->Columns()[2].base_table, "tags");
  Set(*rs, "name", Variant("plum"));
  rs->Update();
  db().SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend().Query("SELECT name FROM items WHERE id = 1"), "plum");
}

OSTREL_DATABASE_SUITE(MetadataTest);

}  // namespace
}  // namespace ostrel::test
