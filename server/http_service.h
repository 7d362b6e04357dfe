// ostrel-server's HTTP front: binds the configured address, checks the bearer
// token of every request before anything else (401 with no detail otherwise),
// limits request size and connection time, serves the data service's two
// endpoints from a fixed pool of worker threads behind a bounded queue (503 when
// it is full), streams recordsets in chunks,
// and writes one log line per request to stderr without tokens, connection
// strings or record sources.
//
//   POST /v1/open   body: open request    reply: recordset message, chunked
//   POST /v1/batch  body: batch request   reply: batch reply message
//
// Error replies carry an error message (wire.h) and a status: 400 malformed, 403
// record source not allowed, 404 unknown data source, 409 columns outside the
// record source, 413 too large, 422 refused by the database, 500 internal, 503
// busy.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "config.h"

namespace httplib {
class Server;
}

namespace ostrel_server {

class DataService;

class HttpService {
 public:
  explicit HttpService(ServerConfig config);
  ~HttpService();

  // Binds the configured address and port; returns the port (the chosen one for
  // port 0). Throws std::runtime_error when it cannot.
  int Bind();
  // Serves until Stop is called (from any thread).
  void Run();
  void Stop();
  bool Https() const;

 private:
  void Routes();

  std::unique_ptr<DataService> service_;
  std::atomic<bool> stopping_{false};  // ends the replies still streaming
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace ostrel_server
