// ostrel-server's HTTP front: see http_service.h.
#include "http_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>

#include "bounded_queue.h"
#include "data_service.h"
#include "database/wire/wire.h"

namespace ostrel_server {
namespace {

namespace wire = corvel::wire;
constexpr const char* kContentType = "application/x-ostrel";

std::mutex log_mutex;

void Log(const httplib::Request& req, const httplib::Response& res) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::cerr << "ostrel-server: " << req.remote_addr << " " << req.method << " " << req.path << " "
            << res.status << "\n";
}

std::string BearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

void SetError(httplib::Response& res, int status, std::int32_t number,
              const std::string& description) {
  res.status = status;
  res.set_content(wire::EncodeError(number, description), kContentType);
}

// Runs `body` and turns the ostrel::Error it throws into an error reply;
// descriptions lose any connection string of `data_source`. Anything else reaches
// the server's exception handler: 500 with no detail.
template <typename F>
void Guarded(DataService& service, httplib::Response& res, const std::string& data_source,
             F&& body) {
  try {
    body();
  } catch (const RequestError& e) {
    SetError(res, e.Status(), e.Number(), service.Redact(data_source, e.Description()));
  } catch (const ostrel::Error& e) {
    const int status = e.Number() == ostrel::kErrProtocol ? 400 : 422;
    SetError(res, status, e.Number(), service.Redact(data_source, e.Description()));
  }
}

// The data source a body names, for redacting; empty when it cannot be read.
template <typename Decode>
auto DecodeBody(const httplib::Request& req, Decode decode) {
  if (req.get_header_value("Content-Type") != kContentType) {
    throw RequestError(400, ostrel::kErrProtocol,
                       std::string("The data service accepts only ") + kContentType + " bodies.");
  }
  return decode(req.body);
}

// Thrown through the loader when the client cannot take more of a reply.
struct ReplyCut {};

// Streams an opened record source in chunks as its rows are read, in the first
// call of the content provider. An error partway ends the message with an error
// frame (the status has been sent by then); a client that went away, or a server
// that is stopping, ends the reply early.
void SetRecordset(httplib::Response& res, std::shared_ptr<DataService::OpenedSource> opened,
                  const DataService& service, const std::string& data_source,
                  const std::atomic<bool>& stopping) {
  res.set_chunked_content_provider(
      kContentType, [=, &service, &stopping](std::size_t, httplib::DataSink& sink) {
        try {
          opened->Stream([&](std::string_view piece) {
            if (stopping || !sink.write(piece.data(), piece.size())) throw ReplyCut{};
          });
        } catch (const ostrel::Error& e) {
          const std::string frame =
              wire::EncodeErrorFrame(e.Number(), service.Redact(data_source, e.Description()));
          if (!sink.write(frame.data(), frame.size())) return false;
        } catch (...) {
          return false;
        }
        sink.done();
        return true;
      });
}

std::unique_ptr<httplib::Server> MakeServer(const ServerConfig& config) {
  if (config.certificate.empty()) return std::make_unique<httplib::Server>();
  auto ssl =
      std::make_unique<httplib::SSLServer>(config.certificate.c_str(), config.private_key.c_str());
  if (!ssl->is_valid()) {
    throw std::runtime_error("cannot load the certificate or private key for HTTPS");
  }
  // TLS 1.2 with forward-secret AEAD suites only, and TLS 1.3 (Mozilla's
  // "intermediate" configuration).
  SSL_CTX* ctx = ssl->ssl_context();
  if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
      !SSL_CTX_set_cipher_list(ctx,
                               "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                               "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                               "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                               "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
                               "DHE-RSA-CHACHA20-POLY1305")) {
    throw std::runtime_error("cannot set up the TLS protocol versions and ciphers");
  }
  return ssl;
}

}  // namespace

HttpService::HttpService(ServerConfig config)
    : service_(std::make_unique<DataService>(std::move(config))),
      http_(MakeServer(service_->Config())) {
  const ServerConfig& c = service_->Config();
  const int threads = c.threads;
  const std::size_t max_queued = c.max_queued;
  http_->new_task_queue = [threads, max_queued] { return new BoundedQueue(threads, max_queued); };
  http_->set_payload_max_length(c.max_request_bytes);
  http_->set_read_timeout(c.timeout_seconds, 0);
  http_->set_write_timeout(c.timeout_seconds, 0);
  http_->set_keep_alive_timeout(std::min(c.timeout_seconds, 5));
  http_->set_tcp_nodelay(true);
  http_->set_logger(Log);
  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(
            wire::EncodeError(ostrel::kErrGeneric, "The data service failed on this request."),
            kContentType);
      });
  Routes();
}

HttpService::~HttpService() = default;

bool HttpService::Https() const {
  return !service_->Config().certificate.empty();
}

void HttpService::Routes() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (BoundedQueue::Rejecting()) {
      SetError(res, 503, ostrel::kErrConnection,
               "The data service is busy: every worker is taken and the queue is full. Try "
               "again in a moment.");
      res.set_header("Retry-After", "1");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (service_->Authenticate(BearerToken(req)))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
    return httplib::Server::HandlerResponse::Handled;
  });
  http_->Post("/v1/open", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = *service_->Authenticate(BearerToken(req));
    std::string data_source;
    Guarded(*service_, res, data_source, [&] {
      const wire::OpenRequest open = DecodeBody(req, wire::DecodeOpenRequest);
      data_source = open.data_source;
      SetRecordset(res, service_->Open(token, open), *service_, data_source, stopping_);
    });
  });
  http_->Post("/v1/batch", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = *service_->Authenticate(BearerToken(req));
    std::string data_source;
    Guarded(*service_, res, data_source, [&] {
      const std::string_view body =
          DecodeBody(req, [](const std::string& b) { return std::string_view(b); });
      res.set_content(service_->Batch(token, body, data_source), kContentType);
    });
  });
}

int HttpService::Bind() {
  const ServerConfig& c = service_->Config();
  const int port = c.port == 0 ? http_->bind_to_any_port(c.listen)
                               : (http_->bind_to_port(c.listen, c.port) ? c.port : -1);
  if (port <= 0) {
    throw std::runtime_error("cannot listen on " + c.listen + " port " + std::to_string(c.port));
  }
  return port;
}

void HttpService::Run() {
  http_->listen_after_bind();
}

void HttpService::Stop() {
  stopping_ = true;
  http_->stop();
}

}  // namespace ostrel_server
