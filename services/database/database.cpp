// corvel::Database: keeps Server, Connect and FetchMetaData, opens the provider they
// name on first use, and turns a provider's conflicts into SendBatch's error.
#include "ostrel/database.h"

#include <cctype>
#include <cstdlib>
#include <regex>

#include "database/conflicts.h"
#include "database/pg_provider.h"
#include "database/provider.h"
#include "database/remote_provider.h"
#include "database/sqlite_provider.h"
#include "ostrel/text.h"

namespace corvel {
namespace {

using ostrel::text::StartsWithIgnoreCase;
using ostrel::text::Trim;

void CheckAffect(std::int32_t affect) {
  if (affect < ostrel::adAffectCurrent || affect > ostrel::adAffectAllChapters)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The affect value " + std::to_string(affect) +
                            " is not one of 1 (current row), 2 or 3 (all rows), 4 (all "
                            "chapters).");
}

ostrel::Recordset& Checked(const ostrel::RecordsetPtr& rs) {
  if (!rs)
    throw ostrel::Error(ostrel::kErrObjectClosed, "There is no recordset to send: open one first.");
  return *rs;
}

}  // namespace

bool NamesPostgres(const std::string& connect_setting) {
  static const std::regex key_value(R"(^[A-Za-z_]+\s*=)");
  const std::string connect = Trim(connect_setting);
  if (StartsWithIgnoreCase(connect, "sqlite:")) return false;
  return StartsWithIgnoreCase(connect, "postgresql://") ||
         StartsWithIgnoreCase(connect, "postgres://") || std::regex_search(connect, key_value);
}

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

Provider& Database::OpenProvider() {
  if (!provider_) {
    const char* env = std::getenv("OSTREL_TOKEN");
    std::string token = token_.empty() && env ? env : token_;
    provider_ = MakeProvider({server_, connect_, fetch_metadata_, std::move(token)});
    provider_->setBatchWatcher(batch_watcher_);
  }
  return *provider_;
}

ostrel::RecordsetPtr Database::OpenRecordset(const std::string& source) {
  return OpenProvider().OpenRecordset(source);
}

Provider& Database::SendingProvider(const ostrel::RecordsetPtr& rs) {
  Provider& provider = OpenProvider();
  if (sent_from_.lock() != rs) provider.RecordsetChanged();
  sent_from_ = rs;
  return provider;
}

ostrel::Variant Database::SendBatch(ostrel::RecordsetPtr& rs, std::int32_t affect) {
  CheckAffect(affect);
  ostrel::Recordset& target = Checked(rs);
  last_conflicts_.reset();
  ostrel::RecordsetPtr conflicts;
  if (!SendingProvider(rs).SendBatch(target, affect, &conflicts)) {
    last_conflicts_ = conflicts;
    throw ostrel::Error(ostrel::kErrConflict,
                        conflicts ? ConflictDescription(*conflicts)
                                  : "Rows were changed or deleted by someone else since they "
                                    "were read; nothing was saved and your changes are kept.");
  }
  return {};
}

ostrel::Variant Database::SendBatchConf(ostrel::RecordsetPtr& rs, ostrel::RecordsetPtr& conflicts,
                                        std::int32_t affect) {
  CheckAffect(affect);
  ostrel::Recordset& target = Checked(rs);
  conflicts.reset();
  last_conflicts_.reset();
  SendingProvider(rs).SendBatch(target, affect, &conflicts);
  last_conflicts_ = conflicts;
  return {};
}

ostrel::RecordsetPtr Database::LastConflicts() const {
  return last_conflicts_;
}

void Database::setBatchWatcher(BatchWatcher watcher) {
  batch_watcher_ = std::move(watcher);
  if (provider_) provider_->setBatchWatcher(batch_watcher_);
}

bool Database::BatchOutcome(const std::string& batch_id,
                            const std::vector<ostrel::PendingRow>& rows,
                            std::vector<ostrel::RowAck>& acks) {
  return OpenProvider().BatchOutcome(batch_id, rows, acks);
}

}  // namespace corvel
