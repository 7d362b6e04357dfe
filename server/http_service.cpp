// ostrel-server's HTTP front: see http_service.h.
#include "http_service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "corvel/wire.h"
#include "data_service.h"
#include "http_connection.h"
#include "request_body.h"
#include "worker_pool.h"

namespace ostrel::server {
namespace {

namespace net = boost::asio;
namespace wire = corvel::wire;
using tcp = net::ip::tcp;

constexpr const char* kContentType = "application/x-ostrel";
// How long a stopping server lets batches under way finish before it stops their
// statements (which rolls them back), and how long it still writes last replies.
constexpr auto kBatchGrace = std::chrono::seconds(2);
constexpr auto kLastWrites = std::chrono::seconds(1);

// Bearer abc gives abc. A missing header or another scheme gives an empty string; the prefix must
// match exactly, case included.
std::string BearerToken(const std::string& header) {
  const std::string prefix = "Bearer ";
  return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

Reply ErrorReply(int status, std::int32_t number, const std::string& description) {
  return Reply{status, kContentType, wire::EncodeError(number, description), {}};
}

Reply Busy(const std::string& why) {
  Reply r = ErrorReply(503, ostrel::kErrConnection, why);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// Thrown through the loader when the client cannot take more of a reply.
struct ReplyCut {};

// A quarter of the hardware threads, kept within 1 to 4: 16 give 4, 6 give 1, and 0, which the
// library returns when it cannot tell, gives 1.
int IoThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u));
}

}  // namespace

// Takes requests from connections on the I/O threads and runs them on the workers of pool_. A
// request passes Screen, Handle queues it, and Serve runs Batch or Open on a worker. running_
// holds the requests under way, so that Shutdown, on the thread that called Run, can stop them.
class HttpService::Impl : public RequestHandler {
 public:
  // The configuration is moved into service_, and pool_ reads its sizes from there, so service_
  // must stay declared before pool_. limits_.max_header keeps its default.
  explicit Impl(ServerConfig config)
      : service_(std::move(config)),
        pool_(service_.Config().threads, service_.Config().max_queued),
        io_(IoThreads()),
        acceptor_(io_),
        retry_accept_(io_) {
    const ServerConfig& c = service_.Config();
    limits_.header = std::chrono::seconds(c.header_timeout_seconds);
    limits_.io = std::chrono::seconds(c.timeout_seconds);
    limits_.max_body = c.max_request_bytes;
  }

  bool Https() const { return tls_ != nullptr; }

  // Returns the port really bound, which differs from the configured one when that is 0 and the
  // system chooses. Listening starts here, so clients can already queue before Run accepts them.
  Result<int> Bind() {
    const ServerConfig& c = service_.Config();
    if (!c.certificate.empty())
      if (Status loaded = LoadCertificate(c); !loaded.Ok()) return loaded;
    try {
      const tcp::endpoint at(Address(c.listen), static_cast<unsigned short>(c.port));
      acceptor_.open(at.protocol());
      acceptor_.set_option(net::socket_base::reuse_address(true));
      acceptor_.bind(at);
      acceptor_.listen(c.backlog);
      return acceptor_.local_endpoint().port();
    } catch (const boost::system::system_error&) {
      return Status(kErrConfiguration,
                    "cannot listen on " + c.listen + " port " + std::to_string(c.port));
    }
  }

  // Accept comes before the threads start, since io_.run returns at once when it has no work. The
  // calling thread then waits for Stop; one that came earlier is seen through stop_requested_.
  void Run() {
    Accept();
    std::vector<std::thread> threads;
    for (int i = 0; i < IoThreads(); ++i)
      threads.emplace_back([this] { io_.run(); });
    {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      stop_wanted_.wait(lock, [&] { return stop_requested_; });
    }
    Shutdown();
    for (std::thread& t : threads)
      t.join();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      stop_requested_ = true;
    }
    stop_wanted_.notify_all();
  }

  // The health check comes before the token, so a probe needs none. For other requests a bad token
  // gives 401 before the path is looked at, and the encoding is checked while the body is still
  // unread.
  std::optional<Reply> Screen(const RequestHead& head) override {
    if (head.target == "/health" && (head.method == "GET" || head.method == "HEAD")) {
      return stopping_ ? Reply{503, "text/plain", "stopping\n", {}}
                       : Reply{200, "text/plain", "ok\n", {}};
    }
    if (!service_.Authenticate(BearerToken(head.authorization))) {
      return Reply{401, "", "", {{"WWW-Authenticate", "Bearer"}}};
    }
    if (head.method != "POST" || (head.target != "/v1/open" && head.target != "/v1/batch")) {
      return Reply{404, "", "", {}};
    }
    if (!KnownEncoding(head.content_encoding)) {
      return ErrorReply(415, ostrel::kErrProtocol,
                        "The data service takes request bodies plain, gzip or deflate.");
    }
    return std::nullopt;
  }

  // On an I/O thread, so it must not wait for the database: the job goes to the pool, and one the
  // pool does not take is answered with 503 at once. The job holds a copy of conn, which leaves
  // conn usable for that answer.
  void Handle(std::shared_ptr<Connection> conn, Request req) override {
    if (stopping_) {
      return conn->Send(Stopping(), false, Clock::now() + limits_.io);
    }
    auto job = [this, conn, req = std::move(req)]() mutable { Serve(conn, std::move(req)); };
    if (!pool_.TrySubmit(std::move(job))) {
      conn->Send(Busy("The data service is busy: every worker is taken and the queue is full. "
                      "Try again in a moment."),
                 true, Clock::now() + limits_.io);
    }
  }

 private:
  // A literal address is used as it stands; a name is looked up and its first address taken. A
  // failed lookup throws, which Bind turns into its error.
  static net::ip::address Address(const std::string& listen) {
    boost::system::error_code ec;
    const net::ip::address a = net::ip::make_address(listen, ec);
    if (!ec) return a;
    net::io_context io;
    tcp::resolver resolver(io);
    return resolver.resolve(listen, "").begin()->endpoint().address();
  }

  Status LoadCertificate(const ServerConfig& c) {
    tls_ = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1);
    // TLS 1.2 with forward-secret AEAD suites only, and TLS 1.3 (Mozilla's
    // "intermediate" configuration).
    if (!SSL_CTX_set_cipher_list(tls_->native_handle(),
                                 "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                 "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                 "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
                                 "DHE-RSA-CHACHA20-POLY1305"))
      throw ostrel::Error(kErrGeneric, "cannot set up the ciphers for HTTPS");
    boost::system::error_code ec;
    tls_->use_certificate_chain_file(c.certificate, ec);
    // The key is tried only when the chain has loaded; otherwise this call would overwrite the
    // failure in ec.
    if (!ec) tls_->use_private_key_file(c.private_key, net::ssl::context::pem, ec);
    if (ec)
      return Status(kErrConfiguration, "cannot load the certificate or private key for HTTPS");
    return {};
  }

  // Keeps one accept pending: a success starts the next at once, an error after 100 ms. Closing
  // the acceptor ends the chain.
  void Accept() {
    acceptor_.async_accept(
        net::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
          if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
          if (!ec) {
            StartConnection(std::move(socket), tls_.get(), limits_, *this);
            return Accept();
          }
          // Out of descriptors or memory: try again shortly rather than spin.
          std::cerr << "ostrel-server: cannot accept a connection: " << ec.message() << "\n";
          retry_accept_.expires_after(std::chrono::milliseconds(100));
          retry_accept_.async_wait([this](boost::system::error_code e) {
            if (!e) Accept();
          });
        });
  }

  Reply Stopping() const { return Busy("The data service is stopping; try again in a moment."); }

  // The deadline of the next write of a reply: the connection's write timeout,
  // within `limit`.
  Clock::time_point WriteDeadline(Clock::time_point limit) const {
    // With 30 s for a write and 12 s left until `limit`, the write gets 12 s. A `limit` of
    // time_point::max leaves the 30.
    return std::min(Clock::now() + limits_.io, limit);
  }

  // Runs `body`; an error it throws becomes the reply, with descriptions losing any
  // connection string of `data_source`.
  template <typename F>
  std::optional<Reply> Guarded(const std::string& data_source, F&& body) {
    // RequestError is caught before its base class, or its status would be lost. Of the other
    // ostrel errors a protocol error gives 400, the rest 422. `data_source` is a reference because
    // `body` may fill it in on its way, and the handlers need the value it has by then.
    try {
      body();
      return std::nullopt;
    } catch (const RequestError& e) {
      return ErrorReply(e.Status(), e.Number(), service_.Redact(data_source, e.Description()));
    } catch (const ostrel::Error& e) {
      const int status = e.Number() == ostrel::kErrProtocol ? 400 : 422;
      return ErrorReply(status, e.Number(), service_.Redact(data_source, e.Description()));
    } catch (const std::exception&) {
      return ErrorReply(500, ostrel::kErrGeneric, "The data service failed on this request.");
    }
  }

  // The request's body, decoded; taken from `req`.
  std::string Body(Request& req) const {
    if (req.head.content_type != kContentType) {
      throw RequestError(400, ostrel::kErrProtocol,
                         std::string("The data service accepts only ") + kContentType + " bodies.");
    }
    // The limit is passed again because the parser counted the body as it came, before gzip or
    // deflate is undone.
    return DecodeContent(std::move(req.body), req.head.content_encoding, limits_.max_body);
  }

  // A request a worker runs: what stopping the server reaches.
  struct Running {
    std::shared_ptr<Connection> conn;
    bool batch = false;
    StatementStop stop;
  };

  // On a worker. The request's statements stop when its client goes away.
  void Serve(const std::shared_ptr<Connection>& conn, Request req) {
    // Asked again, because the job may have waited in the queue since Handle asked.
    if (stopping_) return conn->Send(Stopping(), false, Clock::now() + limits_.io);
    // Looks the token up again to get its name. Screen has accepted the same header against the
    // same configuration, so there is a value to use below.
    const std::optional<std::string> token =
        service_.Authenticate(BearerToken(req.head.authorization));
    const bool batch = req.head.target != "/v1/open";
    auto running = std::make_shared<Running>();
    running->conn = conn;
    running->batch = batch;
    // The callback holds running, which holds conn, which holds the callback. The connection drops
    // the callback when the reply ends or the connection closes, and that breaks the ring.
    conn->WatchClient([running] { running->stop.Stop(); });
    Track(running, true);
    if (batch) {
      Batch(*running, req, *token);
    } else {
      Open(*running, req, *token);
    }
    Track(running, false);
  }

  void Track(const std::shared_ptr<Running>& running, bool on) {
    std::lock_guard<std::mutex> lock(running_mutex_);
    if (on) {
      running_.insert(running);
    } else {
      running_.erase(running);
    }
  }

  void Batch(Running& r, Request& req, const std::string& token) {
    std::string data_source, reply;
    std::optional<Reply> error = Guarded(data_source, [&] {
      const std::string body = Body(req);
      reply = service_.Batch(token, body, data_source, &r.stop);
    });
    // A batch stopped with the server was rolled back: the client may send it again.
    if (error && r.stop.Stopped() && stopping_) error = Stopping();
    r.conn->Send(error ? *error : Reply{200, kContentType, std::move(reply), {}}, true,
                 Clock::now() + limits_.io);
  }

  // Streams an opened record source as its rows are read. An error partway ends
  // the message with an error frame (the status has gone by then); a client that
  // went away or reads too slowly to finish within the statement time limit, or a
  // server that is stopping, ends the reply early.
  void Open(Running& r, Request& req, const std::string& token) {
    const std::shared_ptr<Connection>& conn = r.conn;
    const int seconds = service_.Config().statement_timeout_seconds;
    // Counted from before the source is opened: of a 60 s limit, an opening that took 20 leaves 40
    // for the rows. A setting of 0 or less means no limit.
    const Clock::time_point limit =
        seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
    std::string data_source;
    std::unique_ptr<DataService::OpenedSource> opened;
    // Until BeginStream an error can still be a reply with a status of its own, so everything that
    // can be refused is done here first.
    if (std::optional<Reply> error = Guarded(data_source, [&] {
          const wire::OpenRequest open = wire::DecodeOpenRequest(Body(req));
          data_source = open.data_source;
          opened = service_.Open(token, open, &r.stop);
        })) {
      return conn->Send(*error, true, Clock::now() + limits_.io);
    }
    // False means that the connection is already closing, so there is no reply left to end;
    // returning releases the opened source.
    if (!conn->BeginStream(200, kContentType, WriteDeadline(limit))) return;
    try {
      opened->Stream([&](std::string_view piece) {
        if (r.stop.Stopped() || !conn->StreamPiece(piece, WriteDeadline(limit))) throw ReplyCut{};
      });
    } catch (const ostrel::Error& e) {
      const std::string frame =
          wire::EncodeErrorFrame(e.Number(), service_.Redact(data_source, e.Description()));
      if (!conn->StreamPiece(frame, WriteDeadline(limit))) return;
    } catch (...) {
      // Closes without the last chunk, so an HTTP/1.1 client can tell that the reply is
      // incomplete.
      conn->Abort();
      return;
    }
    opened.reset();  // the database connection goes back before the last write
    // `limit` is left out here: it may have run out while the rows were read, and the end of the
    // reply still needs time to go out.
    conn->EndStream(Clock::now() + limits_.io);
  }

  // Stops the statements of running opens, and with `batches` those of batches.
  void StopRunning(bool batches) {
    std::lock_guard<std::mutex> lock(running_mutex_);
    for (const std::shared_ptr<Running>& r : running_) {
      if (r->batch && !batches) continue;
      r->stop.Stop();
      if (!r->batch) r->conn->Abort();
    }
  }

  std::size_t RunningCount() {
    std::lock_guard<std::mutex> lock(running_mutex_);
    return running_.size();
  }

  // stopping_ goes first, so that new requests are refused before the running ones are stopped.
  // Opens are stopped at once, batches after up to 2 s; then the pool is shut down and last writes
  // get up to 1 s. io_.stop makes the I/O threads return even while idle connections are open, so
  // that Run can join them.
  void Shutdown() {
    stopping_ = true;
    // The pending accept ends when the acceptor closes, and its handler then starts no other.
    net::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      retry_accept_.cancel();
    });
    StopRunning(false);
    const Clock::time_point grace = Clock::now() + kBatchGrace;
    while (RunningCount() > 0 && Clock::now() < grace)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopped again until done: a stop that came between two statements of a
    // request reaches the next one.
    while (RunningCount() > 0) {
      StopRunning(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pool_.Shutdown();
    const Clock::time_point until = Clock::now() + kLastWrites;
    while (Connection::WritesUnderWay() > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io_.stop();
  }

  DataService service_;
  WorkerPool pool_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_accept_;
  std::unique_ptr<net::ssl::context> tls_;
  ConnectionLimits limits_;
  // Set by Shutdown and read on I/O threads and workers, hence atomic. stop_requested_ is apart
  // from it and only wakes Run.
  std::atomic<bool> stopping_{false};
  std::mutex running_mutex_;
  std::set<std::shared_ptr<Running>> running_;
  std::mutex stop_mutex_;
  std::condition_variable stop_wanted_;
  bool stop_requested_ = false;
};

HttpService::HttpService(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here, where Impl is complete, as destroying the pointer to it requires.
HttpService::~HttpService() = default;

Result<int> HttpService::Bind() {
  return impl_->Bind();
}

// Needs a successful Bind first, since it accepts on the socket opened there. Returns once Stop
// was called and the shutdown is done.
void HttpService::Run() {
  impl_->Run();
}

void HttpService::Stop() {
  impl_->Stop();
}

bool HttpService::Https() const {
  return impl_->Https();
}

}  // namespace ostrel::server
