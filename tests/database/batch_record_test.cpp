// The record a Database keeps, while a journal watches its batches, of each batch
// it sends straight to SQLite or PostgreSQL: what became of a batch can be asked
// afterwards, by this Database or a new one (the next process after a crash); an id
// never recorded is given up for good; nothing is written while nobody watches; and
// a database where the record cannot be kept still takes the batch, with no id.
#include <unistd.h>

#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class DirectBatchRecordTest : public DatabaseSuite {
 protected:
  bool Postgres() const { return GetParam().name == "postgres"; }
  bool TableMade() {
    return backend().Query(Postgres() ? "SELECT count(*) FROM pg_tables WHERE schemaname = "
                                        "current_schema() AND tablename = 'ostrel_client_batches'"
                                      : "SELECT count(*) FROM sqlite_master WHERE name = "
                                        "'ostrel_client_batches'") == "1";
  }
  // Adds a row named `name` through `db` and sends it.
  static void Add(corvel::Database& db, const std::string& name) {
    RecordsetPtr rs = db.OpenRecordset("items");
    rs->AddNew();
    Set(*rs, "name", Variant(name));
    Set(*rs, "qty", Variant(7));
    rs->Update();
    db.SendBatch(rs, adAffectAll);
  }
  void Watch(corvel::Database& db) {
    db.setBatchWatcher([this](const std::string& id, const std::vector<PendingRow>& rows) {
      ids_.push_back(id);
      sent_ = rows;
    });
  }
  std::vector<std::string> ids_;
  std::vector<PendingRow> sent_;
};

TEST_P(DirectBatchRecordTest, AWatchedBatchIsRecordedWithItsAcknowledgements) {
  CreateItems();
  Add(db(), "unwatched");
  EXPECT_FALSE(TableMade()) << "nothing of ours is written while nobody watches";

  Watch(db());
  Add(db(), "kiwi");
  ASSERT_EQ(ids_.size(), 1u);
  ASSERT_EQ(ids_[0].size(), 32u) << ids_[0];
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].op, RowOp::kInsert);
  const std::string key = backend().Query("SELECT id FROM items WHERE name = 'kiwi'");

  auto later = NewDatabase();  // as the next process asks, after a crash
  std::vector<RowAck> acks;
  ASSERT_TRUE(later->BatchOutcome(ids_[0], sent_, acks));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].row_id, sent_[0].row_id);
  bool key_given = false;
  for (const auto& [column, value] : acks[0].server_values)
    key_given |= column == 0 && value.ToText() == key;
  EXPECT_TRUE(key_given) << "the generated key comes back";
  EXPECT_TRUE(db().BatchOutcome(ids_[0], sent_, acks)) << "asked again: the same answer";

  const std::string never(32, 'a');
  EXPECT_FALSE(later->BatchOutcome(never, {}, acks));
  EXPECT_EQ(backend().Query("SELECT count(*) FROM ostrel_client_batches WHERE batch_id = '" +
                            never + "'"),
            "1")
      << "an id never seen is given up, so that it can never commit later";
  EXPECT_FALSE(later->BatchOutcome(never, {}, acks));
}

TEST_P(DirectBatchRecordTest, OldRecordsGoWithTheNextBatch) {
  CreateItems();
  Watch(db());
  Add(db(), "first");
  backend().Exec("UPDATE ostrel_client_batches SET created = 1000");
  Add(db(), "second");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM ostrel_client_batches"), "1");
  std::vector<RowAck> acks;
  EXPECT_TRUE(db().BatchOutcome(ids_.back(), sent_, acks));
}

// A user who may not create the table (PostgreSQL), a name taken by a view
// (SQLite): the batch goes as before, and the watcher hears an empty id.
TEST_P(DirectBatchRecordTest, WithoutARecordTheBatchStillGoesWithAnEmptyId) {
  CreateItems();
  auto db = NewDatabase();
  std::string role;
  if (Postgres()) {
    const std::string schema = backend().Query("SELECT current_schema()");
    role = schema + "_app";
    backend().Exec("CREATE ROLE " + role + " LOGIN PASSWORD 'app-pw-1'; GRANT USAGE ON SCHEMA " +
                   schema + " TO " + role + "; GRANT SELECT, INSERT, UPDATE, DELETE ON items TO " +
                   role + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + schema + " TO " + role);
    db->setConnect(backend().Connect() + " user=" + role + " password=app-pw-1");
  } else {
    backend().Exec("CREATE VIEW ostrel_client_batches AS SELECT 1 AS batch_id");
  }
  Watch(*db);
  Add(*db, "kiwi");
  Add(*db, "plum");
  EXPECT_EQ(ids_, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(backend().Query("SELECT count(*) FROM items WHERE name IN ('kiwi', 'plum')"), "2");
  if (Postgres()) {
    EXPECT_FALSE(TableMade());
    db.reset();
    backend().Exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  }
}

INSTANTIATE_TEST_SUITE_P(SqlBackends, DirectBatchRecordTest, ::testing::ValuesIn(SqlBackends()),
                         BackendName);

}  // namespace
}  // namespace ostrel::test
