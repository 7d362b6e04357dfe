// The batch journal hook of the SQL providers (what ostrel-server uses to apply a
// resent batch once): its statements run inside the batch's transaction, so they
// commit with the rows and roll back with them, and a journal that has seen the
// batch before makes the send apply nothing and still succeed.
#include "corvel/provider.h"
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

// Records each applied batch as one row of "journal".
class TestJournal : public corvel::BatchJournal {
 public:
  explicit TestJournal(bool seen_before = false) : seen_before_(seen_before) {}
  bool Begin(corvel::BatchSql& sql) override {
    sql.Run("CREATE TABLE IF NOT EXISTS journal (acks INTEGER, note TEXT)", {});
    return !seen_before_;
  }
  void Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) override {
    sql.Run("INSERT INTO journal (acks, note) VALUES ($1, $2)",
            {Variant(static_cast<std::int64_t>(acks.size())), Variant("it's; applied")});
    auto rows = sql.Run("SELECT count(*) FROM journal WHERE note = $1", {Variant("it's; applied")});
    seen_in_transaction_ = rows.at(0).at(0).ToInt64();
  }
  std::int64_t seen_in_transaction_ = 0;

 private:
  bool seen_before_;
};

class JournalTest : public DatabaseSuite {
 protected:
  std::unique_ptr<corvel::Provider> Provider() {
    return corvel::MakeProvider({backend().Server(), backend().Connect(), true, {}});
  }
};

TEST_P(JournalTest, JournalCommitsWithTheBatch) {
  CreateItems();
  auto provider = Provider();
  auto rs = provider->OpenRecordset("items");
  Set(*rs, "qty", Variant(11));
  rs->Update();
  TestJournal journal;
  EXPECT_TRUE(provider->SendBatch(*rs, ostrel::adAffectAll, &journal).Value().Applied());
  EXPECT_EQ(journal.seen_in_transaction_, 1);
  EXPECT_EQ(backend().Query("SELECT acks FROM journal"), "1");
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE id = 1"), "11");
}

TEST_P(JournalTest, JournalRollsBackWithAFailedBatch) {
  CreateItems();
  auto provider = Provider();
  auto rs = provider->OpenRecordset("items");
  Set(*rs, "qty", Variant(-5));  // breaks the CHECK constraint
  rs->Update();
  TestJournal journal;
  const corvel::BatchResult sent = provider->SendBatch(*rs, ostrel::adAffectAll, &journal);
  ASSERT_FALSE(sent.Ok());
  EXPECT_EQ(sent.Failure().Code(), ostrel::kErrConstraint) << sent.Failure().Message();
  backend().Exec("CREATE TABLE IF NOT EXISTS journal (acks INTEGER, note TEXT)");
  EXPECT_EQ(backend().Query("SELECT count(*) FROM journal"), "0");
  EXPECT_EQ(rs->PendingCount(), 1u);
}

TEST_P(JournalTest, BatchSeenBeforeAppliesNothingAndSucceeds) {
  CreateItems();
  auto provider = Provider();
  auto rs = provider->OpenRecordset("items");
  Set(*rs, "qty", Variant(12));
  rs->Update();
  TestJournal journal(true);
  EXPECT_TRUE(provider->SendBatch(*rs, ostrel::adAffectAll, &journal).Value().Applied());
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE id = 1"), "3");
  EXPECT_EQ(rs->PendingCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(SqlBackends, JournalTest, ::testing::ValuesIn(SqlBackends()), BackendName);

}  // namespace
}  // namespace ostrel::test
