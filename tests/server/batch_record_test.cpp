// The record of batches: an id belongs to the token and data source that sent it
// and to the content it first came with; an outcome request answers what became of
// a batch and keeps one that had not arrived from ever applying; the record itself
// is out of every client's reach, and its expired entries go a few at a time.
#include <gtest/gtest.h>

#include "corvel/wire.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

namespace wire = corvel::wire;
using ostrel::Variant;

class BatchRecordTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    StartServer("[source both]\nconnect = sqlite:" + db_path_ + "\ntokens = alice, bob\n");
    Remote("both")->OpenRecordset("customers");  // the server learns the columns
  }

  static wire::BatchRequest Insert(const char* name, std::uint8_t id = 7) {
    wire::BatchRequest b;
    b.id.fill(id);
    b.data_source = "both";
    b.source = "customers";
    b.columns = {{"id", ostrel::DataType::kInteger},
                 {"name", ostrel::DataType::kText},
                 {"secret", ostrel::DataType::kText}};
    b.rows = {{100,
               ostrel::RowOp::kInsert,
               {Variant(), Variant(name), Variant()},
               {},
               {false, true, false}}};
    return b;
  }

  // Posts `b` and returns the HTTP status; `reply` receives the body.
  int Send(const wire::BatchRequest& b, std::string& reply, const std::string& token = kToken) {
    return Post("/v1/batch", wire::EncodeBatchRequest(b, b.rows), reply, token);
  }
  wire::BatchReply Outcome(const wire::BatchId& id, const std::string& token = kToken) {
    std::string reply;
    EXPECT_EQ(Post("/v1/batch", wire::EncodeOutcomeRequest(id, "both"), reply, token), 200)
        << wire::DecodeError(reply).Description();
    return wire::DecodeBatchReply(reply);
  }
  std::string Count(const std::string& name) {
    return Query("SELECT count(*) FROM customers WHERE name = '" + name + "'");
  }
};

TEST_F(BatchRecordTest, AnIdIsScopedToItsTokenAndContent) {
  std::string first, again, other, bobs;
  ASSERT_EQ(Send(Insert("Eve"), first), 200) << wire::DecodeError(first).Description();
  ASSERT_EQ(Send(Insert("Eve"), again), 200);
  EXPECT_EQ(first, again);
  EXPECT_EQ(Count("Eve"), "1");

  // The same id with other content is refused and applies nothing.
  ASSERT_EQ(Send(Insert("Mallory"), other), 422);
  EXPECT_NE(wire::DecodeError(other).Description().find("already used for other changes"),
            std::string::npos);
  EXPECT_EQ(Count("Mallory"), "0");

  // Another token's batch under the same id is a batch of its own: applied, and
  // answered with its own acknowledgement, not with alice's.
  ASSERT_EQ(Send(Insert("Eve"), bobs, "bob-token"), 200) << wire::DecodeError(bobs).Description();
  EXPECT_EQ(Count("Eve"), "2");
  const auto alice_ack = wire::DecodeBatchReply(first).acks.at(0).server_values;
  const auto bob_ack = wire::DecodeBatchReply(bobs).acks.at(0).server_values;
  EXPECT_NE(alice_ack, bob_ack);

  // The record holds no client's id as it was sent.
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "2");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches WHERE batch_key LIKE '%" +
                  wire::BatchIdText(Insert("Eve").id) + "%'"),
            "0");
}

TEST_F(BatchRecordTest, AnOutcomeRequestAnswersAndGivesUpABatchNotYetArrived) {
  std::string reply;
  ASSERT_EQ(Send(Insert("Eve", 1), reply), 200);
  const wire::BatchReply applied = Outcome(Insert("Eve", 1).id);
  EXPECT_FALSE(applied.not_applied);
  EXPECT_EQ(applied.acks.size(), 1u);
  EXPECT_TRUE(Outcome(Insert("Eve", 1).id, "bob-token").not_applied);  // not bob's batch

  // A batch asked about before it arrives never applies afterwards.
  EXPECT_TRUE(Outcome(Insert("Late", 2).id).not_applied);
  EXPECT_TRUE(Outcome(Insert("Late", 2).id).not_applied);
  ASSERT_EQ(Send(Insert("Late", 2), reply), 422);
  EXPECT_NE(wire::DecodeError(reply).Description().find("given up"), std::string::npos);
  EXPECT_EQ(Count("Late"), "0");
}

TEST_F(BatchRecordTest, TheRecordIsNoClientsRecordSourceOrBatchTarget) {
  std::string reply;
  ASSERT_EQ(Send(Insert("Eve"), reply), 200);
  const std::string before = Query("SELECT group_concat(batch_key) FROM ostrel_batches");
  for (const char* source : {"ostrel_batches", "SELECT * FROM ostrel_batches",
                             "select outcome from \"OSTREL_BATCHES\"", " Ostrel_Batches "}) {
    SCOPED_TRACE(source);
    std::string opened;
    EXPECT_EQ(Post("/v1/open", wire::EncodeOpenRequest({"both", source, true}), opened), 403);
    EXPECT_NE(wire::DecodeError(opened).Description().find("record of batches"), std::string::npos);
    wire::BatchRequest b;
    b.id.fill(9);
    b.data_source = "both";
    b.source = source;
    b.columns = {{"batch_key", ostrel::DataType::kText},
                 {"request", ostrel::DataType::kText},
                 {"outcome", ostrel::DataType::kBytes},
                 {"created", ostrel::DataType::kInteger}};
    b.rows = {{1,
               ostrel::RowOp::kDelete,
               {},
               {Variant(before), Variant(), Variant(), Variant()},
               {false, false, false, false}}};
    EXPECT_EQ(Send(b, reply), 403);
  }
  EXPECT_EQ(Query("SELECT group_concat(batch_key) FROM ostrel_batches"), before);
}

// The record is indexed on its age, and a backlog of expired records goes a
// hundred at a time, so that no batch pays for all of them.
TEST_F(BatchRecordTest, ExpiredRecordsGoAHundredAtATime) {
  std::string reply;
  ASSERT_EQ(Send(Insert("Eve", 1), reply), 200);
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                  "'ostrel_batches' AND sql LIKE '%(created)%'"),
            "1");
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
      "INSERT INTO ostrel_batches SELECT 'old' || i, 'x', x'00', i FROM n");
  const auto expired = [&] {
    return Query("SELECT count(*) FROM ostrel_batches WHERE batch_key LIKE 'old%'");
  };
  ASSERT_EQ(Send(Insert("Eve", 2), reply), 200);
  EXPECT_EQ(expired(), "50");
  EXPECT_EQ(Query("SELECT min(created) FROM ostrel_batches"), "101");  // the oldest went first
  ASSERT_EQ(Send(Insert("Eve", 3), reply), 200);
  EXPECT_EQ(expired(), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "3");
}

}  // namespace
}  // namespace ostrel::test
