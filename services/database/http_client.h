// The remote provider's HTTP transport, on libcurl: one kept-alive connection to
// one ostrel-server, reused from request to request. libcurl was chosen over
// Beast for the client because it already does what a desktop client needs and
// Beast leaves to its user: proxies from the usual environment variables
// (http_proxy, https_proxy, no_proxy, all_proxy), certificate checks against the
// system's authorities, connection reuse, and timeouts.
//
// Two time limits: connecting (DNS, TCP and TLS), and silence, the time with no
// byte sent or received, counted afresh whenever data moves, so that a long
// streamed open that keeps arriving never times out, and a server that stops
// answering does. Not thread-safe: one request at a time. A request made for a
// corvel::ServerCall that gets cancelled stops (the connection is closed).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace corvel {

struct HttpTimeouts {
  int connect_seconds = 10;
  int silence_seconds = 300;
};

class HttpClient {
 public:
  // `base_url`: "http[s]://host:port". For https the server's certificate is
  // verified; `ca_file`, when not empty, names the authorities to trust instead of
  // the system's.
  HttpClient(std::string base_url, const std::string& token, HttpTimeouts timeouts,
             const std::string& ca_file);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Outcome {
    int status = 0;                    // 0: no reply (see transport_error)
    std::string transport_error;       // why, without the token
    bool certificate_refused = false;  // the server's certificate did not verify
    std::string error_body;            // a reply other than 200, up to 1 MiB of it
    bool no_connection = false;        // no connection was made: refused, or no answer in time
  };

  using Start = std::function<void()>;
  using Take = std::function<void(std::string_view)>;
  // POSTs `body` as application/x-ostrel to `path`. On status 200 calls `start`,
  // then `take` with each piece of the reply's body as it arrives. Whatever
  // `start` or `take` throws passes through, with the connection dropped.
  Outcome Post(const char* path, const std::string& body, const Start& start, const Take& take);

 private:
  // The state of one Post, seen by libcurl's callbacks.
  struct Transfer {
    HttpClient* client;
    const Start& start;
    const Take& take;
    Outcome outcome;
    bool started = false;
    std::exception_ptr failure;
    long long moved = 0;  // bytes up and down so far
    std::chrono::steady_clock::time_point last_moved;
    bool silent_too_long = false;
  };
  static std::size_t OnData(char* data, std::size_t size, std::size_t n, void* transfer);
  static int OnProgress(void* transfer, long long down_total, long long down_now,
                        long long up_total, long long up_now);

  std::string base_url_;
  HttpTimeouts timeouts_;
  void* curl_ = nullptr;     // CURL*
  void* headers_ = nullptr;  // curl_slist*
  std::string detail_;       // libcurl's own words on the last failure
};

}  // namespace corvel
