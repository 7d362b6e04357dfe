// One client connection of ostrel-server: see http_connection.h.
#include "http_connection.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <iostream>
#include <type_traits>

namespace ostrel::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

// Session::Watch polls the client's socket at this interval while a request runs, so a client that
// leaves may be noticed only some 200 ms later.
constexpr auto kWatchEvery = std::chrono::milliseconds(200);
// How long a connection closed after an early reply still reads (and drops) what
// the client sends, so that the reply is not lost to a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// The most a read of a request body asks for at once. Beast reads as much as the
// buffer has room for, which is 512 bytes after a header: a 600 KB batch would
// take over a thousand reads.
constexpr std::size_t kBodyReadBytes = 64 << 10;

std::mutex log_mutex;
// Counted over all connections, from StartWrite to OnWritten. The 100 Continue line, written
// straight from OnHeader, is not in it.
std::atomic<int> writes_under_way{0};

std::string StatusLine(unsigned version, int status) {
  return std::string(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

// HTTP/1.1 keeps a connection open unless told otherwise, so only HTTP/1.0 has keep-alive spelled
// out.
std::string ConnectionHeader(unsigned version, bool keep_alive) {
  if (!keep_alive) return "Connection: close\r\n";
  return version == 10 ? "Connection: keep-alive\r\n" : "";
}

std::string Serialize(const Reply& r, unsigned version, bool keep_alive) {
  std::string out = StatusLine(version, r.status);
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  for (const auto& [name, value] : r.headers)
    out += name + ": " + value + "\r\n";
  out += ConnectionHeader(version, keep_alive) + "\r\n";
  out += r.body;
  return out;
}

// Frames a piece for HTTP/1.1: its length in hex, CRLF, the bytes, CRLF. A piece of 26 bytes
// starts with 1a. An empty piece must not come here, since a chunk of length 0 ends the body;
// StreamPiece drops those.
std::string Chunk(std::string_view piece) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  std::string out(size);
  out.append(piece);
  out += "\r\n";
  return out;
}

template <typename Fields>
std::string Field(const Fields& fields, http::field name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : std::string(it->value());
}

// Runs the socket side as a chain of asynchronous steps: ReadHeader, OnHeader, ReadBody, OnBody,
// then the handler. The worker's reply comes back through StartWrite and OnWritten, and Continue
// picks the next step. Each pending operation holds Self(), which keeps the session alive. The
// fields here belong to the strand and have no lock; other threads get in through Post.
template <class Stream>
class Session final : public Connection {
 public:
  Session(Stream stream, const ConnectionLimits& limits, RequestHandler& handler)
      : stream_(std::move(stream)),
        watch_(stream_.get_executor()),
        limits_(limits),
        handler_(handler) {}

  void Start() {
    error_code ec;
    const tcp::endpoint peer = Tcp().socket().remote_endpoint(ec);
    peer_ = ec ? std::string("?") : peer.address().to_string();
    Tcp().socket().set_option(tcp::no_delay(true), ec);
    if constexpr (kTls) {
      Tcp().expires_after(limits_.header);
      stream_.async_handshake(net::ssl::stream_base::server, [self = Self()](error_code e) {
        if (e) return self->Close();
        self->ReadHeader(self->limits_.header);
      });
    } else {
      ReadHeader(limits_.header);
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
  enum class After { kKeep, kClose, kLinger };

  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }

  // A Beast parser takes one message, so each request gets a new one. buffer_ is kept, as it may
  // already hold the start of the next request. `within` is the time for the whole header.
  void ReadHeader(std::chrono::seconds within) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.max_header));
    parser_->body_limit(limits_.max_body);
    Tcp().expires_after(within);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = Self()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // Copies what is needed out of the parser, because OnBody drops it while the worker, the reply
  // and the log line still use head_.
  void TakeHead() {
    const auto& req = parser_->get();
    head_ = RequestHead{};
    head_.version = req.version() == 10 ? 10 : 11;
    head_.method = std::string(req.method_string());
    head_.target = std::string(req.target());
    head_.authorization = Field(req, http::field::authorization);
    head_.content_type = Field(req, http::field::content_type);
    head_.content_encoding = Field(req, http::field::content_encoding);
    head_.peer = peer_;
    head_.keep_alive = req.keep_alive();
  }

  void OnHeader(error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::eof ||
        ec == net::error::connection_reset) {
      return Close();
    }
    // Taken before the error checks, so that a refusal is logged and answered with whatever was
    // parsed of the method, target and version.
    TakeHead();
    if (ec == http::error::body_limit) return Refuse(413);  // from Content-Length alone
    if (ec == http::error::header_limit) return Refuse(431);
    if (ec) return Refuse(400);
    Reset();
    if (std::optional<Reply> early = handler_.Screen(head_)) return Refuse(std::move(*early));
    // Such a client may hold its body back until it sees this line. Sending it only after Screen
    // passes means a refused request need not send its body.
    if (beast::iequals(Field(parser_->get(), http::field::expect), "100-continue")) {
      continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
      Tcp().expires_after(limits_.io);
      return net::async_write(stream_, net::buffer(continue_),
                              [self = Self()](error_code e, std::size_t) {
                                if (e) return self->Close();
                                self->ReadBody();
                              });
    }
    ReadBody();
  }

  void ReadBody() {
    const std::size_t length = parser_->content_length().value_or(kBodyReadBytes);
    buffer_.reserve(std::min(length, kBodyReadBytes));
    // Set once for the whole body and not renewed as pieces arrive, so a client that trickles it
    // is cut off after limits_.io.
    Tcp().expires_after(limits_.io);
    http::async_read(stream_, buffer_, *parser_,
                     [self = Self()](error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413);
    if (ec == beast::error::timeout || ec == net::error::eof || ec == http::error::end_of_stream ||
        ec == http::error::partial_message || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted) {
      return Close();
    }
    if (ec) return Refuse(400);
    Request req{head_, std::move(parser_->get().body())};
    parser_.reset();
    Tcp().expires_never();
    handler_.Handle(shared_from_this(), std::move(req));
  }

  // An early reply: the connection closes after it, reading off what the client
  // still sends for a while.
  void Refuse(int status) { Refuse(Reply{status, "", "", {}}); }
  // Fills out_ directly instead of going through Put; out_ is free here because no worker has the
  // request yet. OnWritten finds after_ and goes on to Linger.
  void Refuse(Reply reply) {
    LogReply(reply.status);
    out_ = Serialize(reply, head_.version, false);
    after_ = After::kLinger;
    StartWrite();
  }

  void StartWrite() override {
    write_pending_ = true;
    ++writes_under_way;
    Tcp().expires_after(limits_.io);
    net::async_write(stream_, net::buffer(out_),
                     [self = Self()](error_code ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(error_code ec) {
    write_pending_ = false;
    out_.clear();
    const bool more = Written(!ec);
    // The next write is counted before this one is taken off, so that WritesUnderWay does not drop
    // to 0 between them and let a stopping server quit early.
    if (more) StartWrite();
    --writes_under_way;
    if (ec) return Close();
    if (more) return;
    if (after_) {
      const After next = *after_;
      after_.reset();
      Continue(next);
    }
  }

  void Next(bool keep_alive) override {
    // A reply's last write may still be under way: go on once it is done.
    if (write_pending_) {
      after_ = keep_alive ? After::kKeep : After::kClose;
      return;
    }
    Continue(keep_alive ? After::kKeep : After::kClose);
  }

  // Dropping on_gone_ ends the watch and frees what the callback holds. Cancelling the timer would
  // not be enough, as its handler may be queued already.
  void Continue(After next) {
    on_gone_ = nullptr;
    watch_.cancel();
    if (next == After::kKeep && !closed_) return ReadHeader(limits_.io);
    if (next == After::kLinger) return Linger();
    Close();
  }

  // On a plain socket the sending side is shut first, so the client sees the reply end while its
  // own bytes are still read. The deadline is set here and not in Drain, so all the reads together
  // get kLingerTime.
  void Linger() {
    if constexpr (!kTls) {
      error_code ec;
      Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    Tcp().expires_after(kLingerTime);
    Drain();
  }
  void Drain() {
    stream_.async_read_some(net::buffer(discard_), [self = Self()](error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  // May run more than once, as when a write fails after an Abort. Closing the stream makes pending
  // operations end with an error, and their handlers then let go of the session.
  void Close() override {
    closed_ = true;
    on_gone_ = nullptr;
    watch_.cancel();
    error_code ec;
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
    Tcp().close();
  }

  void Post(std::function<void()> f) override { net::post(stream_.get_executor(), std::move(f)); }

  void Watch() override {
    watch_.expires_after(kWatchEvery);
    watch_.async_wait([self = Self()](error_code ec) {
      if (ec || !self->on_gone_) return;
      if (self->ClientClosed()) return self->Gone();
      self->Watch();
    });
  }

  // The client shut down its side or the socket failed. A client waiting for its
  // reply does neither; one that gave up does.
  bool ClientClosed() {
    if (closed_) return true;
    // The timeout of 0 asks for the state without blocking the I/O thread, and nothing is read, so
    // bytes of a following request stay in the socket.
    pollfd p{Tcp().socket().native_handle(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer watch_;
  const ConnectionLimits& limits_;
  RequestHandler& handler_;
  std::string peer_;
  std::string continue_;
  std::optional<After> after_;
  bool closed_ = false;
  bool write_pending_ = false;
  char discard_[16384];
};

}  // namespace

// The connection is kept only if the caller and the client both want it and Put took the bytes.
// Once Finish has run, the strand may read the next request into head_, so the worker must not use
// the connection for this reply any more.
void Connection::Send(const Reply& reply, bool keep_alive, Clock::time_point deadline) {
  const bool keep = keep_alive && head_.keep_alive;
  LogReply(reply.status);
  Finish(Put(Serialize(reply, head_.version, keep), deadline) && keep);
}

bool Connection::BeginStream(int status, std::string_view content_type,
                             Clock::time_point deadline) {
  LogReply(status);
  std::string head = StatusLine(head_.version, status);
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += head_.version == 10 ? "Connection: close\r\n\r\n"
                              : "Transfer-Encoding: chunked\r\n" +
                                    ConnectionHeader(head_.version, head_.keep_alive) + "\r\n";
  return Put(std::move(head), deadline);
}

bool Connection::StreamPiece(std::string_view piece, Clock::time_point deadline) {
  if (piece.empty()) return true;
  return Put(head_.version == 10 ? std::string(piece) : Chunk(piece), deadline);
}

// For HTTP/1.0 closing is the end mark. HTTP/1.1 gets the empty last chunk, without which the
// client takes the body as cut off.
void Connection::EndStream(Clock::time_point deadline) {
  if (head_.version == 10) return Finish(false);
  Finish(Put("0\r\n\r\n", deadline) && head_.keep_alive);
}

int Connection::WritesUnderWay() {
  return writes_under_way;
}

void Connection::LogReply(int status) const {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::cerr << "ostrel-server: " << head_.peer << " " << EscapeForLog(head_.method) << " "
            << EscapeForLog(head_.target) << " " << status << "\n";
}

// Set through the strand, which owns on_gone_. A worker calls this before it replies, so the
// callback is in place before Continue clears it.
void Connection::WatchClient(std::function<void()> on_gone) {
  Post([self = shared_from_this(), f = std::move(on_gone)]() mutable {
    self->on_gone_ = std::move(f);
    self->Watch();
  });
}

// failed_ is set on the caller's own thread, so that a worker waiting in Put wakes at once; the
// socket is left to the strand.
void Connection::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  written_.notify_all();
  Post([self = shared_from_this()] { self->Close(); });
}

// Hands bytes from a worker to the strand. It waits while kMaxUnwritten or more are queued, then
// adds the whole piece: with 262,143 bytes queued, a piece of 100,000 is still taken and makes
// 362,143. After a failure failed_ stays set, so later calls return false until Reset.
bool Connection::Put(std::string bytes, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto room = [&] { return unwritten_.size() < kMaxUnwritten || failed_; };
  if (!written_.wait_until(lock, deadline, room) || failed_) {
    failed_ = true;
    lock.unlock();
    Post([self = shared_from_this()] { self->Close(); });
    return false;
  }
  unwritten_ += bytes;
  if (writing_) return true;  // the write under way goes on with these bytes
  writing_ = true;
  lock.unlock();
  Post([self = shared_from_this()] { self->WriteHandedOver(); });
  return true;
}

void Connection::WriteHandedOver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
      writing_ = false;
      unwritten_.clear();
      return;
    }
    out_ = std::move(unwritten_);
    unwritten_.clear();
  }
  written_.notify_all();
  StartWrite();
}

// Posted to the same strand after Put's write, so Next finds write_pending_ set unless that write
// has already ended.
void Connection::Finish(bool keep_alive) {
  Post([self = shared_from_this(), keep_alive] { self->Next(keep_alive); });
}

// writing_ stays true when more bytes are taken, so that Put starts no second write beside the
// coming one. After a failure the queue is dropped, and a waiting worker wakes to see failed_.
bool Connection::Written(bool ok) {
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = failed_ || !ok;
    more = !failed_ && !unwritten_.empty();
    if (more) {
      out_ = std::move(unwritten_);
    } else {
      writing_ = false;
    }
    unwritten_.clear();
  }
  written_.notify_all();
  return more;
}

// Wakes a waiting worker first, then runs the callback outside the lock. on_gone_ is emptied
// before the call, so it cannot run twice.
void Connection::Gone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  written_.notify_all();
  if (auto f = std::move(on_gone_)) {
    on_gone_ = nullptr;
    f();
  }
}

void Connection::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = false;
}

void StartConnection(net::ip::tcp::socket socket, net::ssl::context* tls,
                     const ConnectionLimits& limits, RequestHandler& handler) {
  if (tls) {
    using Tls = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<Session<Tls>>(Tls(beast::tcp_stream(std::move(socket)), *tls), limits, handler)
        ->Start();
  } else {
    std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), limits,
                                                 handler)
        ->Start();
  }
}

// A newline becomes \x0a, so a request target cannot start a log line of its own. The backslash
// becomes \x5c, which keeps an escape made here apart from one the client typed.
std::string EscapeForLog(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace ostrel::server
