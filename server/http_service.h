// ostrel-server's HTTP front, on Boost.Beast: binds the configured address with
// an explicit backlog, serves every connection asynchronously on a few I/O
// threads (see http_connection.h), checks the bearer token of every request from
// its header before any of its body is read (401 with no detail otherwise), and
// runs the data service's two endpoints on a fixed pool of database workers
// behind a bounded queue (503 when it is full). Recordsets stream in chunks
// (HTTP/1.0 clients get the body up to the end of the connection). One log line
// per request goes to stderr, without tokens, connection strings or record
// sources, and with everything the client sent escaped.
//
//   POST /v1/open   body: open request    reply: recordset message, streamed
//   POST /v1/batch  body: batch request   reply: batch reply message
//   GET  /health    no token; 200 "ok" while serving, 503 once stopping
//
// Error replies carry an error message (wire.h) and a status: 400 malformed, 403
// record source not allowed, 404 unknown data source or path, 409 columns outside
// the record source, 413 too large (the declared or the decoded size), 415 an
// unknown Content-Encoding, 422 refused by the database, 500 internal, 503 busy
// or stopping.
#pragma once

#include <memory>

#include "config.h"

namespace ostrel::server {

class HttpService {
 public:
  explicit HttpService(ServerConfig config);
  ~HttpService();

  // Loads the certificate and private key (HTTPS), binds the configured address
  // and port; returns the port (the chosen one for port 0). Fails when it cannot.
  Result<int> Bind();
  // Serves until Stop is called, then stops accepting, answers what is queued
  // as stopping, stops the statements still running, and returns once the
  // workers are done.
  void Run();
  // Any thread, signal-safe in the sense that it only sets a flag and wakes Run.
  void Stop();
  bool Https() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::server
