// ostrel-server's configuration: a small INI-like text file.
//
//   # comment (whole lines only)
//   [server]
//   listen = 127.0.0.1          address to listen on (default loopback)
//   port = 8470                 0 picks a free port; the chosen one is printed
//   threads = 8                 worker threads (1..256)
//   max_queued = 64             connections waiting for a worker; more get 503
//   max_request_bytes = 16777216
//   max_rows = 1000000          rows one open may return, rows one batch may carry
//   backlog = 1024              connections the kernel holds before they are accepted
//   header_timeout_seconds = 10 a new connection's TLS handshake and first header
//   timeout_seconds = 30        a request body, each write of a reply, and the wait
//                               for the next request on a kept-alive connection
//   statement_timeout_seconds = 60  time limit of each database statement, an
//                               open's streaming to the client included (0: none)
//   batch_record_days = 7       how long the record of an applied batch is kept
//   certificate = server.pem    with private_key: speak HTTPS
//   private_key = server.key
//
//   [token alice]               a named access token, given by exactly one of:
//   sha256 = <64 hex digits>    the SHA-256 of the token
//   env = ALICE_TOKEN           an environment variable holding the token (taken
//                               out of the environment once read)
//   file = /etc/ostrel/alice    a file whose first line is the token
//
//   [source orders]             a data source clients name in Connect
//   connect = sqlite:/srv/orders.db      or connect_env = VARIABLE
//   tokens = alice, bob         token names that may use it
//   access = any                any table or single SELECT (default), or
//   access = listed             only the record sources given by allow lines
//   allow = customers
//   allow = SELECT id, name FROM customers WHERE active
//   allow_privileged_role = no  yes serves a PostgreSQL data source whose role is
//                               a superuser or holds file-access roles (refused
//                               by default: record sources could read server files)
//   journal = wal               SQLite: write-ahead logging, so that clients reading
//                               do not hold up writers (recommended for a file many
//                               clients share); default: the file's own mode
//
// Tokens are kept only as SHA-256 hashes in memory. A bad file is a failed
// Result (kErrConfiguration) naming the line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ostrel/result.h"
#include "ostrel/text.h"

namespace ostrel::server {

using TokenHash = std::array<std::uint8_t, 32>;

TokenHash HashToken(const std::string& token);

// The file's keys, values and listed record sources are compared without leading
// and trailing white space (ostrel::text::Trim).
using ostrel::text::Trim;

struct SourceConfig {
  std::string name;
  std::string connect;
  std::set<std::string> tokens;  // token names
  bool listed_only = false;
  std::set<std::string> allowed;  // record sources, when listed_only
  bool allow_privileged_role = false;
  bool wal = false;  // a SQLite file in write-ahead-log mode
};

struct ServerConfig {
  std::string listen = "127.0.0.1";
  int port = 8470;
  int threads = 8;
  std::size_t max_queued = 64;
  std::size_t max_request_bytes = 16u << 20;
  std::size_t max_rows = 1000000;
  int backlog = 1024;
  int header_timeout_seconds = 10;
  int timeout_seconds = 30;
  int statement_timeout_seconds = 60;
  int batch_record_days = 7;
  std::string certificate;
  std::string private_key;
  std::map<std::string, TokenHash> tokens;      // by token name
  std::map<std::string, SourceConfig> sources;  // by data source name
};

// Reads and checks the file; fails with "FILE:LINE: what is wrong".
Result<ServerConfig> LoadConfig(const std::string& path);
// The same for text already read; `name` stands for the file in messages.
Result<ServerConfig> ParseConfig(const std::string& text, const std::string& name);

}  // namespace ostrel::server
