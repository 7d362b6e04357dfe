// corvel::Provider: what corvel::Database needs of one kind of data server. Each
// provider (sqlite, postgres, remote) implements it in its own files and turns its
// native errors into ostrel::Error in one function of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ostrel/recordset.h"

namespace corvel {

struct ConnectionSettings {
  std::string server;   // as set on the Database
  std::string connect;  // as set on the Database
  bool fetch_metadata = false;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual ostrel::RecordsetPtr OpenRecordset(const std::string& source) = 0;
  // Sends the pending rows of `rs` (PendingRows(affect)) in one transaction. On
  // success acknowledges them in `rs` and returns true. When rows conflict, applies
  // nothing, fills `conflicts` (if not null) with the conflict recordset and returns
  // false; other failures throw and apply nothing.
  virtual bool SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                         ostrel::RecordsetPtr* conflicts) = 0;
};

// Chooses and connects the provider that `settings` name. Throws ostrel::Error with a
// clear description for a connection that cannot be made or understood.
std::unique_ptr<Provider> MakeProvider(const ConnectionSettings& settings);

}  // namespace corvel
