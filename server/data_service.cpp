// The data service: see data_service.h.
#include "data_service.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "batch_record.h"
#include "corvel/row_cursor.h"

namespace ostrel::server {

using corvel::Provider;
using ostrel::RecordsetPtr;
namespace wire = corvel::wire;

namespace {

// Whether what a provider's call returned says that its connection was lost: only
// a batch's result can.
template <typename T>
bool ConnectionLost(const T& /*returned*/) {
  return false;
}
template <typename T>
bool ConnectionLost(const ostrel::Result<T>& returned) {
  return !returned.Ok() && returned.Failure().Code() == ostrel::kErrConnection;
}

}  // namespace

// Idle provider connections of one data source, opened on demand. A connection
// that cannot be made is reported to the client without the database's own words
// (they name hosts, ports and roles); those go to the server's log.
class DataService::Pool {
 public:
  Pool(const DataService& service, std::string name, corvel::ConnectionSettings settings)
      : service_(service), name_(std::move(name)), settings_(std::move(settings)) {}
  std::unique_ptr<Provider> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Provider> p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return Make();
  }
  // A new connection, after the idle ones were found lost: they are closed too
  // (a database restart or a cut loses them all).
  std::unique_ptr<Provider> Fresh() {
    std::vector<std::unique_ptr<Provider>> lost;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lost.swap(idle_);
    }
    return Make();
  }
  // Takes a connection back once it is as clean as a new one; one that cannot be
  // reset is closed.
  void Give(std::unique_ptr<Provider> p) {
    try {
      p->Reset();
    } catch (const ostrel::Error&) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(p));
  }

 private:
  std::unique_ptr<Provider> Make() {
    try {
      return corvel::MakeProvider(settings_);
    } catch (const ostrel::Error& e) {
      const std::string line = "ostrel-server: data source '" + name_ +
                               "': " + service_.Redact(name_, e.Description()) + "\n";
      std::cerr << line << std::flush;
      throw RequestError(
          503, e.Number() == ostrel::kErrAccessDenied ? e.Number() : ostrel::kErrConnection,
          "The data service cannot serve data source '" + name_ +
              "' now: its database cannot be reached or refuses the service's "
              "role. Try again later, or tell the service's administrator (the "
              "server's log says why).");
    }
  }

  const DataService& service_;
  std::string name_;
  corvel::ConnectionSettings settings_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Provider>> idle_;
};

// One provider connection borrowed from a pool; it goes back unless the
// connection failed. A StatementStop given reaches its statements meanwhile. A call
// that finds the connection lost (it throws, or answers a batch with, kErrConnection)
// runs once more on a new one: nothing of it can have been applied on a lost
// connection but a batch's commit, which the record of batches answers.
class DataService::Lease {
 public:
  Lease(Pool& pool, StatementStop* stop) : pool_(pool), provider_(pool.Take()), stop_(stop) {
    if (stop_) stop_->Attach(provider_.get());
  }
  ~Lease() {
    if (stop_) stop_->Attach(nullptr);
    if (provider_) pool_.Give(std::move(provider_));
  }
  // Keeps the connection from going back, after it failed.
  void Drop() {
    if (stop_) stop_->Attach(nullptr);
    provider_.reset();
  }
  template <typename F>
  auto Run(F&& f) {
    for (int attempt = 0;; ++attempt) {
      if (stop_ && stop_->Stopped()) {
        throw ostrel::Error(ostrel::kErrOperationCancelled, "The request was cancelled.");
      }
      try {
        if (!provider_) {
          provider_ = pool_.Fresh();
          if (stop_) stop_->Attach(provider_.get());
        }
        auto result = f(*provider_);
        if (!ConnectionLost(result)) return result;
        Drop();
        if (attempt > 0) return result;
      } catch (const ostrel::Error& e) {
        if (e.Number() != ostrel::kErrConnection) throw;
        Drop();
        if (attempt > 0) throw;
      }
    }
  }

 private:
  Pool& pool_;
  std::unique_ptr<Provider> provider_;
  StatementStop* stop_;
};

void StatementStop::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (provider_) provider_->Interrupt();
}

bool StatementStop::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void StatementStop::Attach(corvel::Provider* provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  provider_ = provider;
  if (stopped_ && provider_) provider_->Interrupt();
}

namespace {

constexpr std::size_t kMaxSchemas = 1024;

corvel::CursorSource& Cursors(Provider& p) {
  auto* cursors = dynamic_cast<corvel::CursorSource*>(&p);
  if (!cursors) {
    throw ostrel::Error(ostrel::kErrProvider,
                        "The provider of this data source cannot stream record sources.");
  }
  return *cursors;
}

// Whether `text` names the record of batches, in any case, quoted or not.
bool NamesBatchRecord(const std::string& text) {
  std::string plain;
  for (const char c : text)
    if (c != '"' && c != '`' && c != '[' && c != ']')
      plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return plain.find("ostrel_batches") != std::string::npos ||
         plain.find("ostrel_server") != std::string::npos;
}

// A data source with access = listed serves only its listed record sources. Any
// other source is opened by the provider, which takes text that is not a query as
// a quoted table name and runs a query read-only, refusing a second statement.
void CheckSource(const SourceConfig& ds, const std::string& source) {
  const std::string text = Trim(source);
  if (NamesBatchRecord(text)) {
    throw RequestError(403, ostrel::kErrAccessDenied,
                       "The record source names the data service's own record of batches, "
                       "which no client may read or change.");
  }
  if (!ds.listed_only || ds.allowed.count(text)) return;
  throw RequestError(403, ostrel::kErrAccessDenied,
                     "The data source '" + ds.name +
                         "' serves only the record sources its configuration lists, and '" + text +
                         "' is not one of them.");
}

std::string ColumnList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names)
    list += (list.empty() ? "" : ", ") + n;
  return list;
}

// The batch must name exactly the columns the service derived for its record source,
// none of them in the record of batches. A column may have a wider type than the
// service derived from the first row (SQLite types values, so a client's load may
// have widened it).
void CheckColumns(const std::vector<ostrel::ColumnInfo>& derived, const wire::BatchHead& req) {
  for (const ostrel::ColumnInfo& c : derived) {
    if (NamesBatchRecord(c.base_schema + "." + c.base_table)) {
      throw RequestError(403, ostrel::kErrAccessDenied,
                         "The batch would change the data service's own record of batches, "
                         "which no client may change.");
    }
  }
  bool same = derived.size() == req.columns.size();
  for (std::size_t i = 0; same && i < derived.size(); ++i) {
    const ostrel::DataType theirs = req.columns[i].type;
    same = derived[i].name == req.columns[i].name &&
           (derived[i].type == theirs || ostrel::Widens(derived[i].type, theirs));
  }
  if (same) return;
  std::vector<std::string> theirs, ours;
  for (const auto& c : req.columns)
    theirs.push_back(c.name);
  for (const auto& c : derived)
    ours.push_back(c.name);
  throw RequestError(409, ostrel::kErrNotUpdatable,
                     "The batch changes columns (" + ColumnList(theirs) +
                         ") that are not those of its record source (" + ColumnList(ours) +
                         "); the data service changes nothing outside the record source. Open "
                         "the recordset again and repeat the changes.");
}

void CheckType(const ostrel::ColumnInfo& column, const ostrel::CellView& v) {
  if (v.type == ostrel::DataType::kNull || v.type == ostrel::DataType::kEmpty ||
      v.type == column.type)
    return;
  throw RequestError(422, ostrel::kErrDataConversion,
                     std::string("The batch gives column ") + column.name + " a value of type " +
                         ostrel::DataTypeName(v.type) + "; the column holds " +
                         ostrel::DataTypeName(column.type) + ".");
}

// Every value and baseline must be null or of its column's type, as a recordset
// of these columns would have made it.
void CheckTypes(const std::vector<ostrel::ColumnInfo>& columns,
                const ostrel::PendingRowViews& rows) {
  for (std::size_t r = 0; r < rows.Size(); ++r) {
    const ostrel::PendingRowView row = rows[r];
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c < row.values.size()) CheckType(columns[c], row.values[c]);
      if (c < row.baseline.size()) CheckType(columns[c], row.baseline[c]);
    }
  }
}

void ReplaceAll(std::string& text, const std::string& secret, const std::string& by) {
  if (secret.size() < 3) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + by.size())) {
    text.replace(at, secret.size(), by);
  }
}

// The parts of a connection string that must not be shown: the whole string, a
// SQLite path, a password=... value and the password of a URL's user info.
std::vector<std::string> Secrets(const std::string& connect) {
  std::vector<std::string> secrets{connect};
  if (connect.rfind("sqlite:", 0) == 0) secrets.push_back(connect.substr(7));
  const std::size_t pw = connect.find("password=");
  if (pw != std::string::npos) {
    const std::size_t end = connect.find_first_of(" &", pw);
    secrets.push_back(connect.substr(pw + 9, end == std::string::npos ? end : end - pw - 9));
  }
  const std::size_t scheme = connect.find("://");
  const std::size_t at = connect.find('@');
  if (scheme != std::string::npos && at != std::string::npos) {
    const std::size_t user_colon = connect.find(':', scheme + 3);
    if (user_colon < at) secrets.push_back(connect.substr(user_colon + 1, at - user_colon - 1));
  }
  return secrets;
}

}  // namespace

// A record source open on a leased connection: the cursor, and an empty recordset
// of its columns (the shape the message describes and batches are checked against).
class DataService::Cursor : public DataService::OpenedSource {
 public:
  Cursor(Pool& pool, const std::string& source, std::size_t max_rows, StatementStop* stop)
      : lease_(pool, stop), max_rows_(max_rows) {
    cursor_ = lease_.Run([&](Provider& p) { return Cursors(p).OpenCursor(source); });
    shape_ = std::make_unique<ostrel::Recordset>(cursor_->Columns(), cursor_->ReadOnlyReason());
    shape_->setSource(source);
  }
  const ostrel::Recordset& Shape() const { return *shape_; }

  void Stream(const wire::RowFrameWriter::Emit& emit) override {
    wire::RowFrameWriter writer(max_rows_, emit);
    writer.Begin(*shape_);
    try {
      cursor_->ReadRows(writer);
    } catch (const ostrel::Error& e) {
      cursor_.reset();  // before the connection goes, or back to its pool
      if (e.Number() == ostrel::kErrConnection) lease_.Drop();
      throw;
    }
    writer.Finish();
  }

 private:
  Lease lease_;
  std::unique_ptr<corvel::RowCursor> cursor_;  // destroyed before lease_ gives back
  std::unique_ptr<ostrel::Recordset> shape_;
  std::size_t max_rows_;
};

DataService::DataService(ServerConfig config) : config_(std::move(config)) {
  for (const auto& [name, ds] : config_.sources) {
    for (bool metadata : {false, true}) {
      corvel::ConnectionSettings settings{"", ds.connect, metadata, ""};
      settings.statement_timeout_seconds = config_.statement_timeout_seconds;
      settings.untrusted = true;
      settings.allow_privileged_role = ds.allow_privileged_role;
      settings.sqlite_wal = ds.wal;
      pools_[{name, metadata}] = std::make_unique<Pool>(*this, name, settings);
    }
  }
}

bool DataService::CheckSources() {
  bool all = true;
  for (const auto& [name, ds] : config_.sources) {
    try {
      Lease lease(PoolFor(name, true), nullptr);
    } catch (const ostrel::Error&) {
      all = false;  // the pool said why on stderr
    }
  }
  return all;
}

DataService::~DataService() = default;

std::optional<std::string> DataService::Authenticate(const std::string& token) const {
  const TokenHash hash = HashToken(token);
  std::optional<std::string> found;
  for (const auto& [name, expected] : config_.tokens) {
    if (CRYPTO_memcmp(hash.data(), expected.data(), hash.size()) == 0) found = name;
  }
  return found;
}

const SourceConfig& DataService::Source(const std::string& token_name,
                                        const std::string& data_source) const {
  const auto it = config_.sources.find(data_source);
  if (it == config_.sources.end() || !it->second.tokens.count(token_name)) {
    throw RequestError(404, ostrel::kErrConnection,
                       "The data service has no data source '" + data_source +
                           "' for this token. Check Connect, or ask the service's administrator "
                           "for access.");
  }
  return it->second;
}

DataService::Pool& DataService::PoolFor(const std::string& data_source, bool fetch_metadata) {
  return *pools_.at({data_source, fetch_metadata});
}

std::unique_ptr<DataService::OpenedSource> DataService::Open(const std::string& token_name,
                                                             const wire::OpenRequest& req,
                                                             StatementStop* stop) {
  const SourceConfig& ds = Source(token_name, req.data_source);
  CheckSource(ds, req.source);
  auto cursor = std::make_unique<Cursor>(PoolFor(ds.name, req.fetch_metadata), req.source,
                                         config_.max_rows, stop);
  if (req.fetch_metadata) RememberSchema(ds.name, req.source, cursor->Shape());
  return cursor;
}

void DataService::RememberSchema(const std::string& data_source, const std::string& source,
                                 const ostrel::Recordset& shape) {
  auto schema = std::make_shared<Schema>(Schema{shape.Columns(), shape.ReadOnlyReason()});
  std::lock_guard<std::mutex> lock(schemas_mutex_);
  if (schemas_.size() >= kMaxSchemas) schemas_.clear();
  schemas_[{data_source, source}] = std::move(schema);
}

std::shared_ptr<const DataService::Schema> DataService::DerivedSchema(const SourceConfig& ds,
                                                                      const std::string& source,
                                                                      StatementStop* stop) {
  {
    std::lock_guard<std::mutex> lock(schemas_mutex_);
    const auto it = schemas_.find({ds.name, source});
    if (it != schemas_.end()) return it->second;
  }
  const Cursor cursor(PoolFor(ds.name, true), source, config_.max_rows, stop);
  RememberSchema(ds.name, source, cursor.Shape());
  return std::make_shared<Schema>(
      Schema{cursor.Shape().Columns(), cursor.Shape().ReadOnlyReason()});
}

std::string DataService::Batch(const std::string& token_name, std::string_view body,
                               std::string& data_source, StatementStop* stop) {
  wire::BatchLimits limits;
  limits.max_rows = config_.max_rows;
  limits.check_head = [&](const wire::BatchHead& head) {
    data_source = head.data_source;
    const SourceConfig& ds = Source(token_name, head.data_source);
    CheckSource(ds, head.source);
    CheckColumns(DerivedSchema(ds, head.source, stop)->columns, head);
  };
  const wire::BatchRequestView req = wire::DecodeBatchRequestView(body, limits);
  data_source = req.data_source;
  return Apply(token_name, req, body, stop);
}

// Encoded again, the request takes the same way as one that came as a body.
std::string DataService::Batch(const std::string& token_name, const wire::BatchRequest& req,
                               StatementStop* stop) {
  if (req.outcome_query)
    return Outcome(token_name, Source(token_name, req.data_source), req.id, stop);
  const std::string encoded = wire::EncodeBatchRequest(req, req.rows);
  return Apply(token_name, wire::DecodeBatchRequestView(encoded), encoded, stop);
}

std::string DataService::Apply(const std::string& token_name, const wire::BatchRequestView& req,
                               std::string_view encoded, StatementStop* stop) {
  const SourceConfig& ds = Source(token_name, req.data_source);
  if (req.outcome_query) return Outcome(token_name, ds, req.id, stop);
  CheckSource(ds, req.source);
  if (req.rows.Size() > config_.max_rows) {
    throw RequestError(413, ostrel::kErrInvalidArgument,
                       "The batch carries more rows than the data service's limit of " +
                           std::to_string(config_.max_rows) + "; send fewer changes at a time.");
  }
  bool changes = false;
  for (std::size_t r = 0; r < req.rows.Size() && !changes; ++r)
    changes = req.rows[r].op != ostrel::RowOp::kUnchanged;
  if (!changes) return wire::EncodeAcks({});
  const std::shared_ptr<const Schema> schema = DerivedSchema(ds, req.source, stop);
  CheckColumns(schema->columns, req);
  std::vector<ostrel::ColumnInfo> columns = schema->columns;
  for (std::size_t i = 0; i < columns.size(); ++i)
    columns[i].type = req.columns[i].type;
  CheckTypes(columns, req.rows);
  const std::string content = BatchRecord::ContentHash(encoded);
  const bool postgres = corvel::NamesPostgres(ds.connect);
  BatchRecord record(postgres, token_name, ds.name, req.id, content, config_.batch_record_days);
  const corvel::RowSource from{columns, schema->read_only_reason, req.source, ds.listed_only};
  std::unique_lock<std::mutex> first(first_batch_mutex_, std::defer_lock);
  if (!Recorded(ds.name)) first.lock();
  if (!first.owns_lock()) record.AssumeTable();
  Lease lease(PoolFor(ds.name, true), stop);
  // One attempt: the batch's answer, or what failed it, whether the provider
  // answered so or the connection threw (the service's own refusals go on).
  const auto try_send = [&]() -> corvel::BatchResult {
    try {
      return lease.Run([&](Provider& p) { return p.SendRows(from, req.rows, &record); });
    } catch (const RequestError&) {
      throw;
    } catch (const ostrel::Error& e) {
      return ostrel::Status::FromError(e);
    }
  };
  corvel::BatchResult sent = try_send();
  // Another instance on the same database may have been creating the record's table
  // at the same moment: an attempt that failed so rolled back whole, the next finds it.
  if (!sent.Ok() && first.owns_lock() && sent.Failure().Code() != ostrel::kErrConnection &&
      sent.Failure().Code() != ostrel::kErrAccessDenied && !(stop && stop->Stopped())) {
    record = BatchRecord(postgres, token_name, ds.name, req.id, content, config_.batch_record_days);
    sent = try_send();
  }
  // A failure leaves as the error reply it stands for; a change outside what the
  // record source shows is refused as a 403.
  if (!sent.Ok() && sent.Failure().Code() == ostrel::kErrAccessDenied)
    throw RequestError(403, sent.Failure().Code(), sent.Failure().Message());
  const corvel::BatchAnswer& answer = sent.Value();
  if (answer.Applied() && record.Ran() && first.owns_lock()) MarkRecorded(ds.name);
  if (!answer.Applied()) return wire::EncodeConflicts(*answer.conflicts);
  if (!record.Ran()) {
    throw ostrel::Error(ostrel::kErrProvider,
                        "The provider of this data source cannot record batches, so the data "
                        "service cannot apply them exactly once.");
  }
  return record.Reply();
}

// What became of batch `id`: its stored reply, or "not applied" (and then never).
std::string DataService::Outcome(const std::string& token_name, const SourceConfig& ds,
                                 const wire::BatchId& id, StatementStop* stop) {
  BatchRecord record(corvel::NamesPostgres(ds.connect), token_name, ds.name, id, {},
                     config_.batch_record_days);
  const std::vector<ostrel::ColumnInfo> no_columns;
  const std::string none;
  const corvel::RowSource from{no_columns, none, none, false};
  std::unique_lock<std::mutex> first(first_batch_mutex_, std::defer_lock);
  if (!Recorded(ds.name)) first.lock();
  if (!first.owns_lock()) record.AssumeTable();
  Lease lease(PoolFor(ds.name, true), stop);
  lease.Run([&](Provider& p) { return p.SendRows(from, {}, &record); }).Value();
  if (!record.Ran()) {
    throw ostrel::Error(ostrel::kErrProvider,
                        "The provider of this data source cannot record batches, so the data "
                        "service cannot tell what became of one.");
  }
  if (first.owns_lock()) MarkRecorded(ds.name);
  return record.Reply();
}

bool DataService::Recorded(const std::string& data_source) {
  std::lock_guard<std::mutex> lock(recorded_mutex_);
  return recorded_.count(data_source) > 0;
}

void DataService::MarkRecorded(const std::string& data_source) {
  std::lock_guard<std::mutex> lock(recorded_mutex_);
  recorded_.insert(data_source);
}

std::string DataService::Redact(const std::string& data_source, std::string description) const {
  const auto it = config_.sources.find(data_source);
  if (it == config_.sources.end()) return description;
  for (const std::string& secret : Secrets(it->second.connect)) {
    ReplaceAll(description, secret, "<data source " + data_source + ">");
  }
  return description;
}

}  // namespace ostrel::server
