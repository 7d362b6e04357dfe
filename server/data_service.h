// The data service behind ostrel-server's HTTP endpoints, free of HTTP: it checks
// tokens and data sources, opens record sources read-only through the direct
// providers, and applies batches against the columns it derived itself from the
// record source (never from names the client sends), recording each applied batch
// so that a resent one applies exactly once.
//
// Thread-safe: each request takes a provider connection of its own from a pool per
// data source.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "corvel/provider.h"
#include "corvel/wire.h"
#include "ostrel/error.h"

namespace ostrel::server {

// An error that also says which HTTP status carries it.
class RequestError : public ostrel::Error {
 public:
  RequestError(int status, std::int32_t number, std::string description)
      : ostrel::Error(number, std::move(description)), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// Lets another thread stop the statements of one request, when its client went
// away or the server is stopping: the statement running now stops, and the
// request runs no further one. Thread-safe.
class StatementStop {
 public:
  void Stop();
  bool Stopped() const;

 private:
  friend class DataService;
  // The provider the request runs its statements on; null when it has none.
  void Attach(corvel::Provider* provider);

  mutable std::mutex mutex_;
  corvel::Provider* provider_ = nullptr;
  bool stopped_ = false;
};

class DataService {
 public:
  explicit DataService(ServerConfig config);
  ~DataService();

  const ServerConfig& Config() const { return config_; }

  // Connects to each data source once, so that a database that cannot be reached
  // or a role the service refuses is said on stderr at start, not first met by a
  // client. Returns whether every source could be served.
  bool CheckSources();

  // The name of the token whose hash matches `token`, compared in constant time
  // with every configured token; nothing when none does.
  std::optional<std::string> Authenticate(const std::string& token) const;

  // A record source opened for a client, its rows not read yet. It holds a
  // provider connection until destroyed, and must not outlive the service.
  class OpenedSource {
   public:
    virtual ~OpenedSource() = default;
    // Streams the recordset message to `emit` as the rows are read, holding at
    // most one frame of rows. Throws ostrel::Error partway (a database error, the
    // row limit), and passes on whatever `emit` throws.
    virtual void Stream(const corvel::wire::RowFrameWriter::Emit& emit) = 0;
  };

  // Opens the request's record source for the token named `token_name`: checks,
  // prepares and describes it. Throws ostrel::Error (RequestError for a refusal of
  // the service's own). `stop`, when given, must outlive the opened source.
  std::unique_ptr<OpenedSource> Open(const std::string& token_name,
                                     const corvel::wire::OpenRequest& req,
                                     StatementStop* stop = nullptr);

  // Applies a batch and returns the reply message (acknowledgements or conflicts);
  // for an outcome request, the reply the batch got, or "not applied".
  std::string Batch(const std::string& token_name, const corvel::wire::BatchRequest& req,
                    StatementStop* stop = nullptr);
  // The same for a request body as it came: the data source, record source and
  // columns are checked before any row is decoded, and decoding is bounded by the
  // body's size and max_rows (see wire::BatchLimits). `data_source` is set once the
  // body names it. The batch's content is the body itself (see
  // BatchRecord::ContentHash): a batch sent again comes as the same bytes.
  std::string Batch(const std::string& token_name, std::string_view body, std::string& data_source,
                    StatementStop* stop = nullptr);

  // `description` with the data source's connection string and any password in it
  // replaced, for a reply or a log line.
  std::string Redact(const std::string& data_source, std::string description) const;

 private:
  struct Schema {
    std::vector<ostrel::ColumnInfo> columns;
    std::string read_only_reason;
  };
  class Pool;
  class Lease;
  class Cursor;

  // Batch for `req` decoded from `encoded`.
  std::string Apply(const std::string& token_name, const corvel::wire::BatchRequestView& req,
                    std::string_view encoded, StatementStop* stop);
  const SourceConfig& Source(const std::string& token_name, const std::string& data_source) const;
  std::shared_ptr<const Schema> DerivedSchema(const SourceConfig& ds, const std::string& source,
                                              StatementStop* stop);
  void RememberSchema(const std::string& data_source, const std::string& source,
                      const ostrel::Recordset& shape);
  Pool& PoolFor(const std::string& data_source, bool fetch_metadata);
  std::string Outcome(const std::string& token_name, const SourceConfig& ds,
                      const corvel::wire::BatchId& id, StatementStop* stop);
  bool Recorded(const std::string& data_source);
  void MarkRecorded(const std::string& data_source);

  ServerConfig config_;
  std::map<std::pair<std::string, bool>, std::unique_ptr<Pool>> pools_;
  // Data sources whose record of batches exists (a batch of theirs committed);
  // their batches no longer look for its table. Until then their batches go one
  // at a time, so that concurrent first batches do not race to create it.
  std::mutex first_batch_mutex_;
  std::mutex recorded_mutex_;
  std::set<std::string> recorded_;
  std::mutex schemas_mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const Schema>> schemas_;
};

}  // namespace ostrel::server
