// The record of applied batches: see batch_record.h.
#include "batch_record.h"

#include <chrono>

#include "ostrel/error.h"

namespace ostrel_server {
namespace {

std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (bytes.size() * 2 != hex.size()) {
    throw ostrel::Error(ostrel::kErrProvider,
                        "The record of an applied batch in ostrel_batches is damaged.");
  }
  return bytes;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BatchRecord::BatchRecord(std::string id, int keep_days, EncodeReply encode)
    : id_(std::move(id)), keep_days_(keep_days), encode_(std::move(encode)) {}

bool BatchRecord::Begin(corvel::BatchSql& sql) {
  began_ = true;
  sql.Run(
      "CREATE TABLE IF NOT EXISTS ostrel_batches (id TEXT PRIMARY KEY, outcome TEXT NOT NULL, "
      "created BIGINT NOT NULL)",
      {});
  sql.Run("DELETE FROM ostrel_batches WHERE created < $1",
          {ostrel::Variant(Now() - std::int64_t{keep_days_} * 86400)});
  const auto rows = sql.Run("SELECT outcome FROM ostrel_batches WHERE id = $1", {id_});
  if (rows.empty()) return true;
  if (rows[0].empty()) throw ostrel::Error(ostrel::kErrProvider, "ostrel_batches has no outcome.");
  reply_ = FromHex(rows[0][0].ToText());
  replayed_ = true;
  return false;
}

void BatchRecord::Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) {
  reply_ = encode_(acks);
  sql.Run("INSERT INTO ostrel_batches (id, outcome, created) VALUES ($1, $2, $3)",
          {id_, ToHex(reply_), ostrel::Variant(Now())});
  applied_ = true;
}

}  // namespace ostrel_server
