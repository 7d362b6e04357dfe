// The connection to ostrel-server cut in the middle of a response. The component
// reaches the server through a proxy that, while cutting, passes only the head
// and half the body of each response. The server has applied the batch whole when
// its reply is lost; the user gets one message, the changes stay pending, and once
// the connection is sound the next UpdateBatch finds them taken and applies none of
// them a second time, whatever the user changed meanwhile, however often the
// replies were lost and whether the server restarted.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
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
    ASSERT_TRUE(server_.Start(dir_.Path().string(), Config(0))) << server_.Error();
    proxy_ = std::make_unique<CuttingProxy>(server_.Port());
  }
  std::string Config(int port) const {
    return "[server]\nport = " + std::to_string(port) +
           "\nthreads = 4\n[token tester]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
           "\n[source items]\nconnect = sqlite:" + file_.string() + "\ntokens = tester\n";
  }
  void TearDown() override { server_.Stop(); }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(proxy_->Port()); }

  TempDir dir_;
  std::filesystem::path file_ = dir_.Path() / "items.db";
  ostrel::test::ServerProcess server_;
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

// What the user does between the lost reply and the next UpdateBatch, and the
// names the table must then hold, each change once.
struct AfterLostReply {
  const char* what;
  std::function<void(FaultBar&)> act;
  std::vector<std::string> names;
  bool restart = false;
  int lost_again = 0;  // further UpdateBatch calls whose replies are lost too
};

void PrintTo(const AfterLostReply& c, std::ostream* os) {
  *os << c.what;
}

class LostReplyThenMore : public ServerFaults,
                          public ::testing::WithParamInterface<AfterLostReply> {};

void SetName(FaultBar& bar, int position, const char* name) {
  bar.RS().setAbsolutePosition(position);
  bar.RS().Fields()["name"].setValue(Variant(name));
  bar.RS().Update();
}

TEST_P(LostReplyThenMore, EveryChangeReachesTheTableOnce) {
  const AfterLostReply& c = GetParam();
  FaultBar bar(Url(), "items", kToken);
  bar.MakeChanges();
  proxy_->setCutting(true);
  ASSERT_EQ(bar.UpdateBatch().size(), 1u);
  EXPECT_EQ(SqliteNames(file_), NamesAfter());  // applied, the reply lost
  c.act(bar);
  for (int i = 0; i < c.lost_again; ++i)
    ASSERT_EQ(bar.UpdateBatch().size(), 1u);
  if (c.restart) {
    const int port = server_.Port();
    server_.Stop();
    ASSERT_TRUE(server_.Start(dir_.Path().string(), Config(port))) << server_.Error();
  }
  proxy_->setCutting(false);
  EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
  EXPECT_EQ(bar.RS().PendingCount(), 0u);
  EXPECT_EQ(SqliteNames(file_), c.names);
  EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
  EXPECT_EQ(SqliteNames(file_), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostReplyThenMore,
    ::testing::Values(AfterLostReply{"nothing", [](FaultBar&) {}, NamesAfter()},
                      AfterLostReply{"another row edited",
                                     [](FaultBar& bar) { SetName(bar, 2, "second"); },
                                     {"edited", "second", "three", "added"}},
                      AfterLostReply{"the same rows edited again",
                                     [](FaultBar& bar) {
                                       SetName(bar, 1, "edited again");
                                       SetName(bar, 4, "added, renamed");
                                     },
                                     {"edited again", "two", "three", "added, renamed"}},
                      AfterLostReply{"an edit put back and the added row deleted",
                                     [](FaultBar& bar) {
                                       SetName(bar, 1, "one");
                                       bar.RS().setAbsolutePosition(4);
                                       bar.RS().Delete();
                                     },
                                     NamesBefore()},
                      AfterLostReply{"another row edited, the server restarted",
                                     [](FaultBar& bar) { SetName(bar, 3, "third"); },
                                     {"edited", "two", "third", "added"},
                                     true},
                      AfterLostReply{"another row edited, two more replies lost",
                                     [](FaultBar& bar) { SetName(bar, 2, "second"); },
                                     {"edited", "second", "three", "added"},
                                     false,
                                     2}),
    [](const auto& param) {
      std::string name;
      for (const char ch : std::string(param.param.what))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      return name;
    });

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
