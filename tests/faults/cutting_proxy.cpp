// The cutting TCP proxy of the fault tests (see cutting_proxy.h).
#include "cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace ostrel::test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// How much of `response` goes through before the cut: the head and half of the
// body received after it, or nothing yet while the head or any body is missing.
std::size_t CutPoint(const std::string& response) {
  const std::size_t head = response.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  const std::size_t body = response.size() - head - 4;
  return body == 0 ? 0 : head + 4 + (body + 1) / 2;
}

}  // namespace

CuttingProxy::CuttingProxy(int target_port) : target_port_(target_port) {
  // Close-on-exec: a server the test starts later must not hold the proxy's sockets
  // open, or a connection the proxy closes would stay open for the client.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("the proxy cannot listen on loopback");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

CuttingProxy::~CuttingProxy() {
  Stop();
}

void CuttingProxy::Stop() {
  if (stopping_.exchange(true)) return;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  acceptor_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::thread& t : connections_)
    t.join();
}

void CuttingProxy::Accept() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, client] { Serve(client); });
  }
}

// Copies bytes both ways until either side closes; while cutting, holds back the
// server's bytes until the cut point is known, passes that much and closes.
void CuttingProxy::Serve(int client) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in target = Loopback(target_port_);
  if (connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    close(server);
    close(client);
    return;
  }
  std::string response;  // what the server sent of the current response, when cutting
  char buf[16384];
  bool open = true;
  while (open && !stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    if (p[0].revents) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      open = n > 0 && SendAll(server, buf, static_cast<std::size_t>(n));
    }
    if (open && p[1].revents) {
      const ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!cutting_) {
        open = SendAll(client, buf, static_cast<std::size_t>(n));
        continue;
      }
      response.append(buf, static_cast<std::size_t>(n));
      if (const std::size_t cut = CutPoint(response); cut > 0) {
        SendAll(client, response.data(), cut);
        ++cuts_;
        open = false;
      }
    }
  }
  close(server);
  close(client);
}

}  // namespace ostrel::test
