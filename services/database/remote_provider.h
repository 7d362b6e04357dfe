// The remote provider: corvel::Database's client of ostrel-server. Server is
// "http://host[:port]", "https://host[:port]" or a bare machine name (http on
// wire::kDefaultPort); Connect names a data source of the server's configuration.
//
// The access token comes from ConnectionSettings::token (Database fills it from
// setToken or the environment variable OSTREL_TOKEN); it travels only in the
// Authorization header and never appears in an error. For https the server's certificate is
// verified against the system's authorities, or the file that OSTREL_CA_FILE names.
//
// A batch carries a random 128-bit id; after a connection error it is sent once
// more with the same id, and the server applies it at most once. A batch whose
// outcome stays unknown (no reply, or one that cannot be read) is in doubt: before
// any other batch, the provider asks the server what became of it (an outcome
// request, which also keeps it from ever applying later) and, if it applied,
// acknowledges its rows in the recordset they came from (Recordset::AcknowledgeSent),
// so that exactly once holds over lost replies, timeouts, server restarts and
// further edits.
#pragma once

#include <memory>
#include <string>

#include "corvel/provider.h"

namespace corvel {

// Where a Server value points.
struct ServerAddress {
  bool https = false;
  std::string host;
  int port = 0;
  std::string Url() const;  // "http://host:port"
};

// Throws ostrel::Error(kErrInvalidArgument) for a value that is not an address.
ServerAddress ParseServerAddress(const std::string& server);

std::unique_ptr<Provider> MakeRemoteProvider(const ConnectionSettings& settings);

}  // namespace corvel
