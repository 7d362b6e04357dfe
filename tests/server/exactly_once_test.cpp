// A batch whose reply is lost: the server applied it, the connection broke before
// the client read the answer. The client sends it once more with the same id and
// the server answers from its record, so the change lands exactly once and the
// client's recordset learns that it did.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace ostrel::test {
namespace {

// A loopback HTTP proxy in front of ostrel-server that forwards every request and
// drops the reply of the first batch (closing the connection instead).
class DroppingProxy {
 public:
  explicit DroppingProxy(std::string target) : target_(std::move(target)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingProxy() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> BatchBodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 50) <= 0) continue;
      const int conn = accept(listener_, nullptr, nullptr);
      if (conn >= 0) Handle(conn);
      close(conn);
    }
  }

  // Reads one request (headers, then Content-Length bytes of body).
  static bool ReadRequest(int conn, std::string& head, std::string& body) {
    std::string data;
    char buf[65536];
    std::size_t end = std::string::npos, length = 0;
    while (end == std::string::npos || data.size() < end + 4 + length) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      if (end == std::string::npos && (end = data.find("\r\n\r\n")) != std::string::npos) {
        head = data.substr(0, end);
        const std::size_t at = head.find("Content-Length: ");
        length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
      }
    }
    body = data.substr(end + 4, length);
    return true;
  }

  static std::string Header(const std::string& head, const std::string& name) {
    const std::size_t at = head.find(name + ": ");
    return at == std::string::npos
               ? ""
               : head.substr(at + name.size() + 2, head.find("\r\n", at) - at - name.size() - 2);
  }

  void Handle(int conn) {
    std::string head, body;
    if (!ReadRequest(conn, head, body)) return;
    const std::string path = head.substr(5, head.find(' ', 5) - 5);
    httplib::Client client(target_);
    httplib::Headers headers{{"Authorization", Header(head, "Authorization")}};
    auto res = client.Post(path.c_str(), headers, body, Header(head, "Content-Type").c_str());
    if (path == "/v1/batch") {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(body);
      if (batches_.size() == 1) return;  // applied, but the reply is lost
    }
    if (!res) return;
    const std::string reply = "HTTP/1.1 " + std::to_string(res->status) +
                              " X\r\nContent-Type: " + res->get_header_value("Content-Type") +
                              "\r\nContent-Length: " + std::to_string(res->body.size()) +
                              "\r\nConnection: close\r\n\r\n" + res->body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = write(conn, reply.data() + sent, reply.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> batches_;
};

TEST_F(ServerTest, ABatchWhoseReplyIsLostIsSentAgainAndAppliedOnce) {
  StartServer();
  DroppingProxy proxy(server_.Url());
  auto db = Remote();
  db->setServer(proxy.Url());
  ostrel::RecordsetPtr rs = db->OpenRecordset("customers");
  rs->AddNew();
  rs->Fields()["name"].setValue(ostrel::Variant("Gina"));
  rs->Update();
  db->SendBatch(rs, ostrel::adAffectAll);
  rs->UpdateBatch();

  const std::vector<std::string> sent = proxy.BatchBodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);  // the same batch, with the same id
  EXPECT_EQ(Query("SELECT count(*) FROM customers WHERE name = 'Gina'"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "1");
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(rs->Fields()["id"].Value(), ostrel::Variant(std::int64_t{4}));  // from the record
}

}  // namespace
}  // namespace ostrel::test
