// The record of batches sent straight to a database; see direct_batch_record.h.
#include "database/direct_batch_record.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "corvel/wire.h"

namespace corvel {
namespace {

constexpr const char* kPgExists = "SELECT CASE WHEN to_regclass($1) IS NULL THEN 0 ELSE 1 END";
constexpr const char* kSqliteExists =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = $1";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a query of one whole number answered other than 0.
bool Yes(const std::vector<std::vector<ostrel::Variant>>& rows) {
  return !rows.empty() && !rows[0].empty() && rows[0][0].Type() == ostrel::DataType::kInteger &&
         rows[0][0].AsInt64() != 0;
}

ostrel::Bytes AsBytes(const std::string& s) {
  return ostrel::Bytes(s.begin(), s.end());
}

// Runs `work` as the only work of one transaction on the provider's connection.
class Alone : public BatchJournal {
 public:
  explicit Alone(std::function<void(BatchSql&)> work) : work_(std::move(work)) {}
  bool Begin(BatchSql& sql) override {
    work_(sql);
    return true;
  }
  void Applied(BatchSql&, const std::vector<ostrel::RowAck>&) override {}

  void RunOn(Provider& provider) {
    static const std::vector<ostrel::ColumnInfo> no_columns;
    static const std::string none;
    provider.SendRows(RowSource{no_columns, none, none, false}, {}, this).Value();
  }

 private:
  std::function<void(BatchSql&)> work_;
};

// A batch's record, written with its acknowledgements just before its commit.
class Record : public BatchJournal {
 public:
  Record(std::string id, bool postgres) : id_(std::move(id)), postgres_(postgres) {}
  // Drops the oldest few expired records, in the index's order, so that no batch
  // pays for a backlog; on PostgreSQL those another batch is dropping are left to it
  // rather than waited for.
  bool Begin(BatchSql& sql) override {
    const std::string table = DirectBatchRecord::kTable;
    const std::string oldest =
        "SELECT batch_id FROM " + table + " WHERE created < $1 ORDER BY created LIMIT 100";
    sql.Run(postgres_ ? "DELETE FROM " + table + " WHERE batch_id = ANY (ARRAY(" + oldest +
                            " FOR UPDATE SKIP LOCKED))"
                      : "DELETE FROM " + table + " WHERE batch_id IN (" + oldest + ")",
            {ostrel::Variant(Now() - std::int64_t{DirectBatchRecord::kKeepDays} * 86400)});
    return true;
  }
  void Applied(BatchSql& sql, const std::vector<ostrel::RowAck>& acks) override {
    // Waits for an outcome request holding the same id, and fails after one that
    // gave it up: the batch then rolls back.
    sql.Run(std::string("INSERT INTO ") + DirectBatchRecord::kTable +
                " (batch_id, outcome, created) VALUES ($1, $2, $3)",
            {ostrel::Variant(id_), AsBytes(wire::EncodeAcks(acks)), ostrel::Variant(Now())});
  }

 private:
  std::string id_;
  bool postgres_;
};

}  // namespace

bool DirectBatchRecord::Usable(Provider& provider) {
  if (state_ != State::kUnknown) return state_ == State::kUsable;
  const std::string table = kTable;
  Alone make([&](BatchSql& sql) {
    // PostgreSQL checks the right to create before it sees that there is nothing to
    // create: a table made by someone else is only tried.
    if (!postgres_ || !Yes(sql.Run(kPgExists, {ostrel::Variant(table)}))) {
      sql.Run("CREATE TABLE IF NOT EXISTS " + table + " (batch_id TEXT PRIMARY KEY, outcome " +
                  (postgres_ ? "BYTEA" : "BLOB") + " NOT NULL, created BIGINT NOT NULL)",
              {});
      sql.Run("CREATE INDEX IF NOT EXISTS " + table + "_created ON " + table + " (created)", {});
    }
    // What a batch writes and an outcome request reads, tried once.
    sql.Run("INSERT INTO " + table + " (batch_id, outcome, created) VALUES ('-', $1, 0)",
            {AsBytes(wire::EncodeNotApplied())});
    sql.Run("DELETE FROM " + table + " WHERE batch_id = '-'", {});
  });
  try {
    make.RunOn(provider);
    state_ = State::kUsable;
  } catch (const ostrel::Error&) {
    state_ = State::kUnusable;  // batches go as they did before: without a record
  }
  return state_ == State::kUsable;
}

BatchResult DirectBatchRecord::Send(Provider& provider, ostrel::Recordset& rs, std::int32_t affect,
                                    const BatchWatcher& watcher) {
  const std::vector<ostrel::PendingRow> rows = ChangedRows(rs, affect);
  if (rows.empty()) return provider.SendBatch(rs, affect);
  if (!Usable(provider)) {
    watcher("", rows);
    return provider.SendBatch(rs, affect);
  }
  const std::string id = wire::BatchIdText(wire::NewBatchId());
  watcher(id, rows);
  Record record(id, postgres_);
  // After a failed batch the table is looked at again before the next one: a
  // connection made again may meet a database that lost it (restored, or dropped
  // by hand).
  try {
    BatchResult sent = provider.SendBatch(rs, affect, &record);
    if (!sent.Ok()) state_ = State::kUnknown;
    return sent;
  } catch (...) {
    state_ = State::kUnknown;
    throw;
  }
}

bool DirectBatchRecord::Outcome(Provider& provider, const std::string& batch_id,
                                const std::vector<ostrel::PendingRow>& rows,
                                std::vector<ostrel::RowAck>& acks) {
  const std::string table = kTable;
  std::string outcome;
  bool known = false;
  Alone ask([&](BatchSql& sql) {
    if (!Yes(sql.Run(postgres_ ? kPgExists : kSqliteExists, {ostrel::Variant(table)})))
      return;  // no batch was ever recorded here
    // Waits for a batch of this id still on its way; gives the id up when there is none.
    const auto claimed = sql.Run(
        "INSERT INTO " + table +
            " (batch_id, outcome, created) VALUES ($1, $2, $3) "
            "ON CONFLICT (batch_id) DO NOTHING RETURNING batch_id",
        {ostrel::Variant(batch_id), AsBytes(wire::EncodeNotApplied()), ostrel::Variant(Now())});
    if (!claimed.empty()) return;
    const auto found = sql.Run("SELECT outcome FROM " + table + " WHERE batch_id = $1",
                               {ostrel::Variant(batch_id)});
    if (found.empty() || found[0][0].Type() != ostrel::DataType::kBytes)
      throw ostrel::Error(ostrel::kErrProvider,
                          "The record of batch " + batch_id + " in " + table + " is damaged.");
    const ostrel::Bytes& bytes = found[0][0].AsBytes();
    outcome.assign(bytes.begin(), bytes.end());
    known = true;
  });
  ask.RunOn(provider);
  if (!known) return false;
  const wire::BatchReply answer = wire::DecodeBatchReply(outcome);
  if (answer.not_applied) return false;
  for (const ostrel::RowAck& ack : answer.acks)
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const ostrel::PendingRow& r) { return r.row_id == ack.row_id; }))
      throw ostrel::Error(ostrel::kErrProvider, "The record of batch " + batch_id + " in " + table +
                                                    " names rows the batch did not hold.");
  acks = answer.acks;
  return true;
}

}  // namespace corvel
