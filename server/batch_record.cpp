// The record of applied batches: see batch_record.h.
#include "batch_record.h"

#include <chrono>

#include "ostrel/error.h"

namespace ostrel_server {
namespace {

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
      "CREATE TABLE IF NOT EXISTS ostrel_batches (id TEXT PRIMARY KEY, outcome BYTEA NOT NULL, "
      "created BIGINT NOT NULL)",
      {});
  sql.Run("DELETE FROM ostrel_batches WHERE created < $1",
          {ostrel::Variant(Now() - std::int64_t{keep_days_} * 86400)});
  const auto rows = sql.Run("SELECT outcome FROM ostrel_batches WHERE id = $1", {id_});
  if (rows.empty()) return true;
  if (rows[0].empty() || rows[0][0].Type() != ostrel::DataType::kBytes) {
    throw ostrel::Error(ostrel::kErrProvider,
                        "The record of an applied batch in ostrel_batches is damaged.");
  }
  const ostrel::Bytes& outcome = rows[0][0].AsBytes();
  reply_.assign(outcome.begin(), outcome.end());
  replayed_ = true;
  return false;
}

void BatchRecord::Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) {
  reply_ = encode_(acks);
  sql.Run("INSERT INTO ostrel_batches (id, outcome, created) VALUES ($1, $2, $3)",
          {id_, ostrel::Bytes(reply_.begin(), reply_.end()), ostrel::Variant(Now())});
  applied_ = true;
}

}  // namespace ostrel_server
