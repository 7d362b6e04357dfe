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

bool IsPostgres(const std::string& connect) {
  static const std::regex key_value(R"(^[A-Za-z_]+\s*=)");
  return StartsWithIgnoreCase(connect, "postgresql://") ||
         StartsWithIgnoreCase(connect, "postgres://") || std::regex_search(connect, key_value);
}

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
  if (IsPostgres(connect)) return MakePostgresProvider(connect, settings);
  return MakeSqliteProvider(connect, settings);
}

Database::Database() = default;
Database::~Database() = default;

std::string Database::Server() const {
  return server_;
}
void Database::setServer(std::string server) {
  server_ = std::move(server);
  provider_.reset();
}
std::string Database::Connect() const {
  return connect_;
}
void Database::setConnect(std::string connect) {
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
  token_ = std::move(token);
  provider_.reset();
}

Provider& Database::OpenProvider() {
  if (!provider_) {
    const char* env = std::getenv("OSTREL_TOKEN");
    std::string token = token_.empty() && env ? env : token_;
    provider_ = MakeProvider({server_, connect_, fetch_metadata_, std::move(token)});
  }
  return *provider_;
}

ostrel::RecordsetPtr Database::OpenRecordset(const std::string& source) {
  return OpenProvider().OpenRecordset(source);
}

ostrel::Variant Database::SendBatch(ostrel::RecordsetPtr& rs, std::int32_t affect) {
  CheckAffect(affect);
  ostrel::Recordset& target = Checked(rs);
  ostrel::RecordsetPtr conflicts;
  if (!OpenProvider().SendBatch(target, affect, &conflicts))
    throw ostrel::Error(ostrel::kErrConflict,
                        conflicts ? ConflictDescription(*conflicts)
                                  : "Rows were changed or deleted on the server since they were "
                                    "read; nothing was saved. Reload the record source.");
  return {};
}

ostrel::Variant Database::SendBatchConf(ostrel::RecordsetPtr& rs, ostrel::RecordsetPtr& conflicts,
                                        std::int32_t affect) {
  CheckAffect(affect);
  ostrel::Recordset& target = Checked(rs);
  conflicts.reset();
  OpenProvider().SendBatch(target, affect, &conflicts);
  return {};
}

}  // namespace corvel
