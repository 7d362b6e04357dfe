// The direct providers' time limit for one statement: a record source that runs
// past it stops with a clear error, a batch whose statement does applies nothing,
// and the connection then serves the next statement.
#include "corvel/provider.h"
#include "suite.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

class TimeLimitTest : public DatabaseSuite {
 protected:
  std::unique_ptr<corvel::Provider> Provider() {
    corvel::ConnectionSettings settings{backend().Server(), backend().Connect(), true, {}};
    settings.statement_timeout_seconds = 1;
    return corvel::MakeProvider(settings);
  }
  bool Sqlite() const { return GetParam().name == "sqlite"; }
  // A query that runs for far longer than the limit.
  std::string Slow() const {
    return Sqlite() ? "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                      "SELECT x + 1 FROM c) SELECT x FROM c)"
                    : "SELECT pg_sleep(30)";
  }
  static void ExpectTimeLimit(const std::function<void()>& run) {
    try {
      run();
      ADD_FAILURE() << "a slow statement finished";
    } catch (const ostrel::Error& e) {
      EXPECT_EQ(e.Number(), ostrel::kErrProvider);
      EXPECT_NE(e.Description().find("took longer than 1 s"), std::string::npos) << e.Description();
    }
  }
};

TEST_P(TimeLimitTest, SlowStatementsStopAndApplyNothing) {
  CreateItems();
  if (Sqlite()) {
    backend().Exec("CREATE TRIGGER slow AFTER UPDATE ON items BEGIN " + Slow() + "; END");
  } else {
    backend().Exec(
        "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END $$;"
        "CREATE TRIGGER slow AFTER UPDATE ON items FOR EACH ROW EXECUTE FUNCTION slow()");
  }
  auto provider = Provider();
  ExpectTimeLimit([&] { provider->OpenRecordset(Slow()); });
  auto rs = provider->OpenRecordset("items");
  Seek(*rs, "name", Variant("pear"));
  Set(*rs, "qty", Variant(50));
  rs->Update();
  ExpectTimeLimit([&] { provider->SendBatch(*rs, ostrel::adAffectAll).Value(); });
  EXPECT_EQ(backend().Query("SELECT qty FROM items WHERE name = 'pear'"), "5");
  EXPECT_EQ(rs->PendingCount(), 1u);
  EXPECT_EQ(provider->OpenRecordset("items")->RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(SqlBackends, TimeLimitTest, ::testing::ValuesIn(SqlBackends()),
                         BackendName);

}  // namespace
}  // namespace ostrel::test
