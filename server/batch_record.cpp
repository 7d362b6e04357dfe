// The record of applied batches: see batch_record.h.
#include "batch_record.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "ostrel/error.h"

namespace ostrel::server {
namespace {

namespace wire = corvel::wire;
constexpr const char* kGivenUp = "-";
// Expired records a batch drops at most.
constexpr int kDropAtOnce = 100;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const unsigned char* digest, unsigned int size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

struct FreeDigest {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Each part with its length first, so that no two scopes give the same text.
std::string ScopeText(const std::string& token_name, const std::string& data_source,
                      const wire::BatchId& id) {
  std::string text;
  for (const std::string& part : {token_name, data_source, wire::BatchIdText(id)})
    text += std::to_string(part.size()) + ":" + part;
  return text;
}

}  // namespace

BatchRecord::BatchRecord(bool postgres, const std::string& token_name,
                         const std::string& data_source, const wire::BatchId& id,
                         std::string content, int keep_days)
    : postgres_(postgres),
      table_(Table(postgres)),
      key_(Sha256Hex(ScopeText(token_name, data_source, id))),
      request_(std::move(content)),
      keep_days_(keep_days) {}

std::string BatchRecord::ContentHash(std::string_view request) {
  const std::size_t id_at = std::min(wire::kBatchIdOffset, request.size());
  const std::size_t id_end = std::min(id_at + sizeof(wire::BatchId), request.size());
  const wire::BatchId zeros{};
  const std::unique_ptr<EVP_MD_CTX, FreeDigest> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) ||
      !EVP_DigestUpdate(ctx.get(), request.data(), id_at) ||
      !EVP_DigestUpdate(ctx.get(), zeros.data(), id_end - id_at) ||
      !EVP_DigestUpdate(ctx.get(), request.data() + id_end, request.size() - id_end) ||
      !EVP_DigestFinal_ex(ctx.get(), digest, &size)) {
    throw ostrel::Error(ostrel::kErrGeneric, "cannot hash a batch request");
  }
  return Hex(digest, size);
}

const char* BatchRecord::Table(bool postgres) {
  return postgres ? "ostrel_server.batches" : "ostrel_batches";
}

void BatchRecord::Create(corvel::BatchSql& sql) const {
  const char* index = postgres_ ? "batches_created" : "ostrel_batches_created";
  if (postgres_) {
    // PostgreSQL checks the right to create before it sees that there is nothing to
    // create, and a least-privilege role is given the schema, not that right.
    const auto found = sql.Run(
        "SELECT CASE WHEN to_regclass('ostrel_server.batches_created') IS NOT NULL THEN 'index' "
        "WHEN to_regclass('ostrel_server.batches') IS NOT NULL THEN 'table' "
        "WHEN to_regnamespace('ostrel_server') IS NOT NULL THEN 'schema' ELSE '' END",
        {});
    const std::string has = found.at(0).at(0).AsText();
    if (has == "index") return;
    if (has != "table" && has != "schema") sql.Run("CREATE SCHEMA IF NOT EXISTS ostrel_server", {});
  }
  sql.Run("CREATE TABLE IF NOT EXISTS " + table_ +
              " (batch_key TEXT PRIMARY KEY, request TEXT NOT NULL, outcome BYTEA NOT NULL, "
              "created BIGINT NOT NULL)",
          {});
  // Records made before the index came are indexed too.
  sql.Run(std::string("CREATE INDEX IF NOT EXISTS ") + index + " ON " + table_ + " (created)", {});
}

bool BatchRecord::Begin(corvel::BatchSql& sql) {
  began_ = true;
  if (!table_known_) Create(sql);
  // The oldest few, in the index's order (whatever the table's statistics say),
  // so that no batch pays for a large backlog; on PostgreSQL records another
  // batch is dropping are left to it rather than waited for.
  const std::string oldest = " FROM " + table_ + " WHERE created < $1 ORDER BY created LIMIT " +
                             std::to_string(kDropAtOnce);
  sql.Run(postgres_ ? "DELETE FROM " + table_ + " WHERE ctid = ANY (ARRAY(SELECT ctid" + oldest +
                          " FOR UPDATE SKIP LOCKED))"
                    : "DELETE FROM " + table_ + " WHERE rowid IN (SELECT rowid" + oldest + ")",
          {ostrel::Variant(Now() - std::int64_t{keep_days_} * 86400)});
  // Waits for a transaction that holds the same key; claims it when there is none.
  const std::string claim = request_.empty() ? kGivenUp : request_;
  const std::string not_applied = wire::EncodeNotApplied();
  const auto claimed = sql.Run(
      "INSERT INTO " + table_ +
          " (batch_key, request, outcome, created) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (batch_key) DO NOTHING RETURNING batch_key",
      {key_, claim, ostrel::Bytes(not_applied.begin(), not_applied.end()), ostrel::Variant(Now())});
  if (!claimed.empty()) {
    if (request_.empty()) {
      reply_ = not_applied;
      applied_ = true;
    }
    return true;
  }
  Recorded(sql);
  return false;
}

// The key was recorded before: the reply to give, or a refusal.
void BatchRecord::Recorded(corvel::BatchSql& sql) {
  const auto rows =
      sql.Run("SELECT request, outcome FROM " + table_ + " WHERE batch_key = $1", {key_});
  if (rows.empty() || rows[0].size() != 2 || rows[0][0].Type() != ostrel::DataType::kText ||
      rows[0][1].Type() != ostrel::DataType::kBytes) {
    throw ostrel::Error(ostrel::kErrProvider, std::string("The record of an applied batch in ") +
                                                  table_ + " is damaged.");
  }
  const std::string& recorded = rows[0][0].AsText();
  replayed_ = true;
  if (recorded == kGivenUp && !request_.empty()) {
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "This batch was given up: its client asked what became of it before it "
                        "arrived, so it is not applied. Send the changes again.");
  }
  if (!request_.empty() && recorded != request_) {
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The batch id was already used for other changes; nothing was applied. "
                        "Send each batch with an id of its own.");
  }
  const ostrel::Bytes& outcome = rows[0][1].AsBytes();
  reply_.assign(outcome.begin(), outcome.end());
}

void BatchRecord::Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) {
  if (request_.empty()) return;  // an outcome request: the key stays given up
  reply_ = wire::EncodeAcks(acks);
  sql.Run("UPDATE " + table_ + " SET outcome = $1 WHERE batch_key = $2",
          {ostrel::Bytes(reply_.begin(), reply_.end()), key_});
  applied_ = true;
}

}  // namespace ostrel::server
