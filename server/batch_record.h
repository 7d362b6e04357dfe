// The record of applied batches that makes a resent batch apply exactly once.
//
// Each data source's own database holds a table of the service's:
//
//   ostrel_batches(id TEXT PRIMARY KEY,     -- the client's batch id, 32 hex digits
//                  outcome BYTEA NOT NULL,  -- the reply sent (a BLOB in SQLite)
//                  created BIGINT NOT NULL) -- Unix seconds when applied
//
// It is created on first use. Inside the transaction of every batch the service
// drops records older than the configured age, looks the batch id up, and when it
// is there answers with the stored reply and applies nothing; otherwise the rows
// are applied and the reply stored in the same transaction. A batch that conflicts
// or fails commits nothing, so it leaves no record and may be sent again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/provider.h"

namespace ostrel_server {

class BatchRecord : public corvel::BatchJournal {
 public:
  // `encode` turns the provider's acknowledgements into the reply to store.
  using EncodeReply = std::function<std::string(const std::vector<ostrel::RowAck>&)>;
  BatchRecord(std::string id, int keep_days, EncodeReply encode);

  bool Begin(corvel::BatchSql& sql) override;
  void Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) override;

  // Whether the provider ran the record at all, and the reply to send: the stored
  // one when the batch had been applied before, else the one just recorded.
  bool Ran() const { return began_ && (replayed_ || applied_); }
  bool Replayed() const { return replayed_; }
  const std::string& Reply() const { return reply_; }

 private:
  std::string id_;
  int keep_days_;
  EncodeReply encode_;
  bool began_ = false;
  bool replayed_ = false;
  bool applied_ = false;
  std::string reply_;
};

}  // namespace ostrel_server
