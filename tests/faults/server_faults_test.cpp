// The connection to ostrel-server cut in the middle of a response. The component
// reaches the server through a proxy that, while cutting, passes only the head
// and half the body of each response. The server has applied the batch whole when
// its reply is lost; the user gets one message, the changes stay pending, and once
// the connection is sound the next UpdateBatch finds them taken and applies none of
// them a second time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutting_proxy.h"
#include "fault_fixture.h"
#include "server_process.h"

namespace ostrel::test {
namespace {

constexpr char kToken[] = "fault-test-token";

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    SqliteExec(file_, ItemsTableSql());
    const std::string config = "[server]\nport = 0\nthreads = 4\n[token tester]\nsha256 = " +
                               ostrel_test::Sha256Hex(kToken) +
                               "\n[source items]\nconnect = sqlite:" + file_.string() +
                               "\ntokens = tester\n";
    ASSERT_TRUE(server_.Start(dir_.Path().string(), config)) << server_.Error();
    proxy_ = std::make_unique<CuttingProxy>(server_.Port());
  }
  void TearDown() override { server_.Stop(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(proxy_->Port()); }

  TempDir dir_;
  std::filesystem::path file_ = dir_.Path() / "items.db";
  ostrel_test::ServerProcess server_;
  std::unique_ptr<CuttingProxy> proxy_;
};

TEST_F(ServerFaults, ConnectionCutInTheMiddleOfTheBatchReply) {
  FaultBar bar(Url(), "items", kToken);
  bar.MakeChanges();
  proxy_->setCutting(true);
  const std::vector<std::string> boxes = bar.UpdateBatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("data service"), std::string::npos) << boxes[0];
  EXPECT_GE(proxy_->Cuts(), 1);
  EXPECT_EQ(bar.RS().PendingCount(), 2u);
  const std::vector<std::string> names = SqliteNames(file_);
  EXPECT_TRUE(names == NamesBefore() || names == NamesAfter()) << testing::PrintToString(names);

  proxy_->setCutting(false);
  EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
  EXPECT_EQ(bar.RS().PendingCount(), 0u);
  EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
  EXPECT_EQ(SqliteNames(file_), NamesAfter());
}

TEST_F(ServerFaults, ConnectionCutInTheMiddleOfLoading) {
  proxy_->setCutting(true);
  try {
    FaultBar cut(Url(), "items", kToken);
    ADD_FAILURE() << "the recordset loaded through a cut connection";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("showed 1 message box"), std::string::npos) << what;
    EXPECT_NE(what.find("Cannot reach the data service"), std::string::npos) << what;
  }
  proxy_->setCutting(false);
  FaultBar bar(Url(), "items", kToken);
  EXPECT_EQ(bar.RS().RecordCount(), 3);
}

}  // namespace
}  // namespace ostrel::test
