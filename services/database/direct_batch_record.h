// corvel::DirectBatchRecord: exactly once across a crash for the batches a client
// sends straight to SQLite or PostgreSQL while a local journal keeps its pending
// changes (Database::setBatchWatcher). Each such batch gets an id, told to the
// watcher before the batch goes, and is recorded inside the batch's own
// transaction in a table of ours in the target database:
//
//   ostrel_client_batches (
//     batch_id TEXT PRIMARY KEY, -- 32 hex digits, random
//     outcome  BYTEA NOT NULL,   -- the acknowledgements (wire encoding; a BLOB in
//                                -- SQLite), or "not applied" for an id given up
//     created  BIGINT NOT NULL)  -- Unix seconds; indexed (ostrel_client_batches_created)
//
// (in PostgreSQL in the first schema of the search path). So after a crash between
// the database's commit and the journal's clearing, Outcome finds the batch and its
// acknowledgements; a batch it does not find is recorded as given up, so that it
// can never commit afterwards (had its transaction still been on its way). Each
// recorded batch drops up to 100 of the records older than kKeepDays.
//
// Nothing is written while no watcher is set. The table is made on the first
// recorded batch (again after a batch that failed), in a transaction of its own,
// which also tries a write and a delete of the record; where it cannot be
// made or written (no right to create it or to write it, a read-only file) batches
// go without a record and the watcher is told an empty id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/provider.h"

namespace corvel {

class DirectBatchRecord {
 public:
  static constexpr int kKeepDays = 90;
  static constexpr const char* kTable = "ostrel_client_batches";

  explicit DirectBatchRecord(bool postgres) : postgres_(postgres) {}

  // Provider::SendBatch with the batch recorded, `watcher` told its id (or "") and
  // rows first.
  BatchResult Send(Provider& provider, ostrel::Recordset& rs, std::int32_t affect,
                   const BatchWatcher& watcher);
  // Database::BatchOutcome on this connection.
  bool Outcome(Provider& provider, const std::string& batch_id,
               const std::vector<ostrel::PendingRow>& rows, std::vector<ostrel::RowAck>& acks);

 private:
  // Whether batches can be recorded here, found out once: makes the table.
  bool Usable(Provider& provider);

  bool postgres_;
  enum class State : std::uint8_t { kUnknown, kUsable, kUnusable } state_ = State::kUnknown;
};

}  // namespace corvel
