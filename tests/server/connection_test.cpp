// ostrel-server's HTTP front against clients that misbehave or are old: sockets
// that hold a connection and send nothing, or a header byte at a time, or never
// start TLS, do not keep a good client from its answer; a log line cannot be
// forged through the request's target; an HTTP/1.0 client reads its recordset
// from a reply without chunks; a health check needs no token.
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvel/wire.h"
#include "ostrel/recordset.h"
#include "raw_socket.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

namespace wire = corvel::wire;

std::string OpenBody(const std::string& source) {
  return wire::EncodeOpenRequest({"shop", source, false});
}

std::string Authorized() {
  return std::string("Authorization: Bearer ") + kToken +
         "\r\nContent-Type: application/x-ostrel\r\n";
}

// `open` runs on a thread of its own; true when it finished in `seconds`.
bool AnsweredWithin(int seconds, std::function<void()> open) {
  auto done = std::async(std::launch::async, std::move(open));
  return done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

TEST_F(ServerTest, IdleAndSlowHeaderSocketsDoNotHoldUpAGoodClient) {
  RaiseFileLimit();
  StartServer();
  std::vector<std::unique_ptr<RawSocket>> idle, slow;
  for (int i = 0; i < 1000; ++i)
    idle.push_back(std::make_unique<RawSocket>(server_.Port()));
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawSocket>(server_.Port()));
    slow.back()->Send("P");
  }
  ASSERT_TRUE(idle.back()->Ok() && slow.back()->Ok());
  // The slow ones go on trickling their header while the good client asks.
  std::atomic<bool> attacking{true};
  std::thread trickle([&] {
    for (int round = 0; attacking && round < 100; ++round) {
      for (auto& s : slow)
        s->Send("O");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  long rows = 0;
  const bool answered =
      AnsweredWithin(8, [&] { rows = Remote()->OpenRecordset("customers")->RecordCount(); });
  attacking = false;
  trickle.join();
  EXPECT_TRUE(answered) << "no answer while 1,000 idle and 50 slow sockets were open";
  EXPECT_FALSE(idle.front()->ClosedByServer(0));  // the attackers were still there
  if (answered) {
    EXPECT_EQ(rows, 3);
  }
}

TEST_F(ServerTest, TlsSocketsThatNeverHandshakeDoNotHoldUpAGoodClient) {
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                         "-keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  StartServer("[server]\ncertificate = " + cert + "\nprivate_key = " + key + "\n");
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 50; ++i)
    silent.push_back(std::make_unique<RawSocket>(server_.Port()));
  setenv("OSTREL_CA_FILE", cert.c_str(), 1);
  auto db = Remote();
  db->setServer("https://localhost:" + std::to_string(server_.Port()));
  long rows = 0;
  const bool answered =
      AnsweredWithin(8, [&] { rows = db->OpenRecordset("customers")->RecordCount(); });
  unsetenv("OSTREL_CA_FILE");
  EXPECT_TRUE(answered) << "no answer while 50 sockets sat on the TLS port";
  EXPECT_FALSE(silent.front()->ClosedByServer(0));
  if (answered) {
    EXPECT_EQ(rows, 3);
  }
}

TEST_F(ServerTest, AnHttp10ClientReadsItsRecordsetWithoutChunks) {
  StartServer();
  RawSocket s(server_.Port());
  ASSERT_TRUE(s.Send(RawRequest("POST", "/v1/open", Authorized(), OpenBody("customers"), "1.0")));
  const std::string reply = s.ReadToEnd(10);
  ASSERT_EQ(StatusOf(reply), 200) << reply.substr(0, 200);
  EXPECT_EQ(reply.rfind("HTTP/1.0 ", 0), 0u);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n")).find("chunked"), std::string::npos);
  wire::RecordsetDecoder decoder;
  decoder.Feed(BodyOf(reply));
  EXPECT_EQ(decoder.Finish()->RecordCount(), 3);
}

TEST_F(ServerTest, HealthCheckNeedsNoTokenAndTellsNothingElse) {
  StartServer();
  for (const std::string version : {"1.1", "1.0"}) {
    RawSocket s(server_.Port());
    ASSERT_TRUE(s.Send(RawRequest("GET", "/health", "Connection: close\r\n", "", version)));
    const std::string reply = s.ReadToEnd(5);
    EXPECT_EQ(StatusOf(reply), 200) << version;
    EXPECT_EQ(BodyOf(reply), "ok\n");
  }
}

TEST_F(ServerTest, LogLinesEscapeWhatTheClientSent) {
  StartServer();
  const std::string forged = "/v1/x%0d%0aostrel-server:%20127.0.0.1%20POST%20/v1/batch%20200";
  const std::string raw = "/v1/\xff\x7f";
  for (const std::string& target : {forged, raw}) {
    RawSocket s(server_.Port());
    ASSERT_TRUE(s.Send(RawRequest("POST", target, Authorized() + "Connection: close\r\n", "x")));
    s.ReadToEnd(5);
  }
  const std::string log = server_.Log();
  EXPECT_NE(log.find(forged + " 404\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nostrel-server: 127.0.0.1 POST /v1/batch 200"), std::string::npos);
  EXPECT_EQ(log.find('\x7f'), std::string::npos);
  EXPECT_EQ(log.find('\xff'), std::string::npos);
  for (char c : log)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

}  // namespace
}  // namespace ostrel::test
