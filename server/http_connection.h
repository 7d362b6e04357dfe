// One client connection of ostrel-server, plain or TLS, on Boost.Beast. Sockets
// are read and written asynchronously on the service's few I/O threads, so an
// idle or slow socket holds memory for its buffers and no thread. Each step has a
// deadline: the TLS handshake and the first request's header, the wait for a later
// request on a kept-alive connection, the body, every write. The header is
// screened before any of the body is read (token, path, declared size), and the
// body limit counts decoded bytes, chunked or not.
//
// A whole request goes to the RequestHandler, which hands it to a database worker;
// the worker answers through the Connection (Send, or a streamed reply), waiting
// for each write with a deadline of its own. While a worker runs a request the
// connection watches for the client going away and reports it once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace boost::asio::ssl {
class context;
}

namespace ostrel::server {

using Clock = std::chrono::steady_clock;

// The parts of a request's header the service looks at.
struct RequestHead {
  unsigned version = 11;  // 10 for HTTP/1.0
  std::string method;
  std::string target;
  std::string authorization;
  std::string content_type;
  std::string content_encoding;
  std::string peer;  // the client's address
  bool keep_alive = true;
};

struct Request {
  RequestHead head;
  std::string body;  // as it came, still encoded when content_encoding says so
};

// A whole reply.
struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the usual ones
};

struct ConnectionLimits {
  std::chrono::seconds header{10};  // TLS handshake and the first request's header
  std::chrono::seconds io{30};      // a later request's header, the body, each write
  std::size_t max_body = 16u << 20;
  std::size_t max_header = 16u << 10;
};

class Connection;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called on an I/O thread once the header is in: a reply to send without reading
  // the body (the connection closes after it), or nothing to go on.
  virtual std::optional<Reply> Screen(const RequestHead& head) = 0;
  // Called on an I/O thread with the whole request; answers through `conn`, from
  // a worker, or at once.
  virtual void Handle(std::shared_ptr<Connection> conn, Request req) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;

  // Sends `reply` whole and goes on to the next request (or closes, when
  // `keep_alive` is false or the client asked for it). Waits at most until
  // `deadline` for the connection to take it.
  static constexpr std::size_t kMaxUnwritten = 256u << 10;
  void Send(const Reply& reply, bool keep_alive, Clock::time_point deadline);

  // A streamed reply: the status line and header, pieces of the body as they are
  // made, and the end. Each piece joins the bytes still to be written and returns
  // at once while they are fewer than kMaxUnwritten, so that a worker hands a
  // reply over without waiting for the socket; past that it waits at most until
  // `deadline` for the client to take some, and returns false when the client is
  // gone or too slow (the connection is then closed). HTTP/1.1 gets chunks;
  // HTTP/1.0, which has no chunks, gets the body delimited by closing the
  // connection.
  bool BeginStream(int status, std::string_view content_type, Clock::time_point deadline);
  bool StreamPiece(std::string_view piece, Clock::time_point deadline);
  void EndStream(Clock::time_point deadline);

  // Calls `on_gone` (once, on an I/O thread) if the client closes its side or the
  // connection fails before the reply is finished.
  void WatchClient(std::function<void()> on_gone);
  // Gives up the reply: a worker waiting on this connection returns at once, and
  // the connection closes. Any thread.
  void Abort();

  const RequestHead& Head() const { return head_; }
  // Writes started and not yet ended, over every connection.
  static int WritesUnderWay();

 protected:
  // Writes `out_` (on the connection's strand), then calls Written.
  virtual void StartWrite() = 0;
  // On the strand: writes what was handed over, unless the connection failed.
  void WriteHandedOver();
  virtual void Close() = 0;
  // What comes after a reply, on the strand: the next request or the end.
  virtual void Next(bool keep_alive) = 0;
  virtual void Post(std::function<void()> f) = 0;
  virtual void Watch() = 0;  // starts watching the client, on the strand
  // A write ended: wakes a worker waiting for room. True when more was handed over
  // meanwhile; it is in `out_` then, to be written next.
  bool Written(bool ok);
  // The client went away: calls on_gone_ once (on the strand).
  void Gone();
  // A new request: the worker side starts afresh.
  void Reset();
  // One log line for the reply to head_: the client, method, target and status.
  void LogReply(int status) const;

  RequestHead head_;
  std::string out_;  // the bytes being written
  std::function<void()> on_gone_;

 private:
  bool Put(std::string bytes, Clock::time_point deadline);
  bool Flush(Clock::time_point deadline);
  void Finish(bool keep_alive);

  std::mutex mutex_;
  std::condition_variable written_;
  std::string unwritten_;  // handed over while a write was under way
  bool writing_ = false;
  bool failed_ = false;
};

// Starts serving an accepted socket (made on a strand of its own), over TLS when
// `tls` is not null. The connection keeps itself alive until it closes; `limits`,
// `tls` and `handler` must outlive it.
void StartConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                     const ConnectionLimits& limits, RequestHandler& handler);

// `text` fit for one log line: printable ASCII stays, everything else (control
// characters, bytes above 0x7e) and the backslash become \xHH.
std::string EscapeForLog(std::string_view text);

}  // namespace ostrel::server
