// corvel::Database: keeps Server, Connect and FetchMetaData, opens the provider they
// name on first use, and turns a provider's conflicts into SendBatch's error.
#include "ostrel/database.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <regex>

#include "corvel/provider.h"
#include "database/conflicts.h"
#include "database/direct_batch_record.h"
#include "database/pg_provider.h"
#include "database/remote_provider.h"
#include "database/sqlite_provider.h"
#include "ostrel/text.h"

namespace corvel {
namespace {

using ostrel::text::StartsWithIgnoreCase;
using ostrel::text::Trim;

void CheckAffect(std::int32_t affect) {
  // A plain range check, which relies on the affect constants being consecutive.
  if (affect < ostrel::adAffectCurrent || affect > ostrel::adAffectAllChapters)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The affect value " + std::to_string(affect) +
                            " is not one of 1 (current row), 2 or 3 (all rows), 4 (all "
                            "chapters).");
}

// The reference is good only as long as the caller keeps its pointer; the send methods call this
// just for the check.
ostrel::Recordset& Checked(const ostrel::RecordsetPtr& rs) {
  if (!rs)
    throw ostrel::Error(ostrel::kErrObjectClosed, "There is no recordset to send: open one first.");
  return *rs;
}

}  // namespace

// A key=value string is recognised by letters or underscores followed by an equals sign at its
// start, as in "host=db dbname=x". A file named "a=b.db" therefore counts as PostgreSQL unless it
// is written "sqlite:a=b.db".
bool NamesPostgres(const std::string& connect_setting) {
  static const std::regex key_value(R"(^[A-Za-z_]+\s*=)");
  const std::string connect = Trim(connect_setting);
  if (StartsWithIgnoreCase(connect, "sqlite:")) return false;
  return StartsWithIgnoreCase(connect, "postgresql://") ||
         StartsWithIgnoreCase(connect, "postgres://") || std::regex_search(connect, key_value);
}

// A non-empty server wins over everything else, and an empty Connect is then no error here.
// Without a server, whatever is neither marked as SQLite nor recognised as PostgreSQL is taken as
// a SQLite file path.
std::unique_ptr<Provider> MakeProvider(const ConnectionSettings& settings) {
  std::string server = Trim(settings.server);
  if (!server.empty()) return MakeRemoteProvider(settings);
  std::string connect = Trim(settings.connect);
  if (connect.empty())
    throw ostrel::Error(ostrel::kErrConnection,
                        "Connect is empty: set it to sqlite:PATH (or a file's path) for SQLite, "
                        "or to postgresql://... or a key=value string for PostgreSQL.");
  if (StartsWithIgnoreCase(connect, "sqlite:"))
    return MakeSqliteProvider(connect.substr(7), settings);
  if (NamesPostgres(connect)) return MakePostgresProvider(connect, settings);
  return MakeSqliteProvider(connect, settings);
}

Database::Database() = default;
Database::~Database() = default;

std::string Database::Server() const {
  return server_;
}
// Dropping the provider makes the next OpenProvider build one from the new settings. Setting the
// same value again returns early and so keeps the open provider.
void Database::setServer(std::string server) {
  if (server == server_) return;
  server_ = std::move(server);
  provider_.reset();
}
std::string Database::Connect() const {
  return connect_;
}
void Database::setConnect(std::string connect) {
  if (connect == connect_) return;
  connect_ = std::move(connect);
  provider_.reset();
}
bool Database::FetchMetaData() const {
  return fetch_metadata_;
}
void Database::setFetchMetaData(bool fetch) {
  if (fetch != fetch_metadata_) provider_.reset();
  fetch_metadata_ = fetch;
}

void Database::setToken(std::string token) {
  if (token == token_) return;
  token_ = std::move(token);
  provider_.reset();
}

corvel::Timeouts Database::Timeouts() const {
  return timeouts_;
}

// All three values are checked before any is stored, so a rejected call leaves the old timeouts
// and the provider in place. An accepted call drops the provider even when the values are
// unchanged.
void Database::setTimeouts(const corvel::Timeouts& timeouts) {
  if (timeouts.connect_seconds < 0 || timeouts.silence_seconds < 0 || timeouts.lock_seconds < 0)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "A timeout cannot be negative: give seconds, or 0 to wait without limit.");
  timeouts_ = timeouts;
  provider_.reset();
}

// Held as a plain pointer: the runner must outlive the calls made through it. Null means that
// calls run through InlineRunner.
void Database::setCallRunner(CallRunner* runner) {
  runner_ = runner;
}

// If MakeProvider throws, provider_ stays null and the next call tries again. record_ is renewed
// only here, so a method must call this before it looks at record_; after a setter it may still
// belong to the previous connection.
Provider& Database::OpenProvider() {
  if (!provider_) {
    const char* env = std::getenv("OSTREL_TOKEN");
    ConnectionSettings settings;
    settings.server = server_;
    settings.connect = connect_;
    settings.fetch_metadata = fetch_metadata_;
    // A token set on the object wins; the environment variable is read only as a fallback, each
    // time a provider is opened.
    settings.token = token_.empty() && env ? env : token_;
    settings.timeouts = timeouts_;
    provider_ = MakeProvider(settings);
    provider_->setBatchWatcher(ProviderWatcher());
    record_.reset();
    // The batch record exists only for direct connections; with a server set, record_ stays null
    // and sends go straight to the provider.
    if (Trim(server_).empty())
      record_ = std::make_unique<DirectBatchRecord>(NamesPostgres(Trim(connect_)));
  }
  return *provider_;
}

// The lambda fills `rs` by reference, so the runner must not return before the call has finished.
// Send and BatchOutcome depend on the same.
ostrel::RecordsetPtr Database::OpenRecordset(const std::string& source) {
  ServerCall call(CallKind::kOpen, source);
  ostrel::RecordsetPtr rs;
  (runner_ ? *runner_ : InlineRunner()).Run(call, [&] {
    try {
      rs = OpenProvider().OpenRecordset(source);
    } catch (...) {
      // A stopped statement may leave the connection in the middle of its reply.
      if (call.Cancelled()) provider_.reset();
      throw;
    }
  });
  return rs;
}

Provider& Database::SendingProvider(const ostrel::RecordsetPtr& rs) {
  Provider& provider = OpenProvider();
  // sent_from_ does not keep the recordset alive. An expired one locks to null and so counts as a
  // change, as does the first send, even if a new recordset happens to get the old one's address.
  if (sent_from_.lock() != rs) provider.RecordsetChanged();
  sent_from_ = rs;
  return provider;
}

// The provider's send runs through the runner as it would run inline: it reads
// `rs` there (nothing else changes it meanwhile: the caller waits) and has every
// change to `rs`, its acknowledgements, made on this thread (OnCallingThread).
// A batch's failure leaves here as the ostrel::Error it stands for.
ostrel::RecordsetPtr Database::Send(const ostrel::RecordsetPtr& rs, std::int32_t affect) {
  ostrel::Recordset& target = *rs;
  ServerCall call(CallKind::kSend, target.Source());
  std::optional<BatchResult> sent;
  (runner_ ? *runner_ : InlineRunner()).Run(call, [&] {
    // Has to come before the test of record_ below, since opening the provider is what sets
    // record_.
    Provider& provider = SendingProvider(rs);
    sent.emplace(record_ && batch_watcher_
                     ? record_->Send(provider, target, affect, ProviderWatcher())
                     : provider.SendBatch(target, affect));
  });
  return std::move(*sent).Value().conflicts;
}

ostrel::Variant Database::SendBatch(ostrel::RecordsetPtr& rs, std::int32_t affect) {
  CheckAffect(affect);
  Checked(rs);
  // Cleared before sending, so that a send that throws does not leave an earlier batch's conflicts
  // behind. The new ones are stored before the error is thrown, which lets the caller fetch them
  // through LastConflicts.
  last_conflicts_.reset();
  last_conflicts_ = Send(rs, affect);
  if (last_conflicts_)
    throw ostrel::Error(ostrel::kErrConflict, ConflictDescription(*last_conflicts_));
  return {};
}

// Unlike SendBatch, conflicts are not thrown: they come back in `conflicts`, which is null if
// there were none. Other failures still throw, and by then both `conflicts` and the stored copy
// are cleared.
ostrel::Variant Database::SendBatchConf(ostrel::RecordsetPtr& rs, ostrel::RecordsetPtr& conflicts,
                                        std::int32_t affect) {
  CheckAffect(affect);
  Checked(rs);
  conflicts.reset();
  last_conflicts_.reset();
  conflicts = Send(rs, affect);
  last_conflicts_ = conflicts;
  return {};
}

ostrel::RecordsetPtr Database::LastConflicts() const {
  return last_conflicts_;
}

void Database::setBatchWatcher(BatchWatcher watcher) {
  batch_watcher_ = std::move(watcher);
  // A provider already open gets the new watcher at once; one opened later gets it in
  // OpenProvider.
  if (provider_) provider_->setBatchWatcher(ProviderWatcher());
}

// The watcher belongs to the caller's thread: a send running on a worker hands the
// call over.
BatchWatcher Database::ProviderWatcher() const {
  // No watcher must stay an empty function: a wrapper around it would look callable and throw when
  // called.
  if (!batch_watcher_) return nullptr;
  // The watcher is captured by copy, so a wrapper already handed out keeps working after
  // batch_watcher_ is replaced.
  return [watcher = batch_watcher_](const std::string& batch_id,
                                    const std::vector<ostrel::PendingRow>& rows) {
    OnCallingThread([&] { watcher(batch_id, rows); });
  };
}

// Whenever a batch record exists it answers, whether or not a watcher is set now; Send uses the
// record only when there is a watcher too. `acks` is filled inside the runner's call, so the
// caller must leave it alone until this returns.
bool Database::BatchOutcome(const std::string& batch_id,
                            const std::vector<ostrel::PendingRow>& rows,
                            std::vector<ostrel::RowAck>& acks) {
  ServerCall call(CallKind::kSend, connect_);
  bool applied = false;
  (runner_ ? *runner_ : InlineRunner()).Run(call, [&] {
    Provider& provider = OpenProvider();
    applied = record_ ? record_->Outcome(provider, batch_id, rows, acks)
                      : provider.BatchOutcome(batch_id, rows, acks);
  });
  return applied;
}

}  // namespace corvel
