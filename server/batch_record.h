// The record of batches that makes a batch apply exactly once, however often it is
// sent, and lets a client learn what became of a batch whose reply it never read.
//
// Each data source's own database holds a table of the service's: in SQLite
// ostrel_batches, in PostgreSQL ostrel_server.batches (a schema of the service's
// role on which no other role has rights):
//
//   (batch_key TEXT PRIMARY KEY, -- SHA-256 of token name, data source and batch id
//    request TEXT NOT NULL,     -- SHA-256 of the request's content; '-': given up
//    outcome BYTEA NOT NULL,    -- the reply (a BLOB in SQLite); "not applied" until then
//    created BIGINT NOT NULL)   -- Unix seconds when recorded, indexed
//
// It is created on first use. Inside the transaction of every batch the service
// drops some records older than the configured age (through the index, at most a
// hundred, so that a batch costs the same however large the record has grown) and
// claims the key with an insert that waits for any transaction holding the same
// key, so that two sends of one batch never both apply. A fresh key applies the
// rows and stores the reply in the same transaction; a recorded one answers with
// the stored reply and applies nothing; the same id with other content, or a
// given-up id, is refused. A batch that conflicts or fails commits nothing, so it
// leaves no record.
//
// An outcome request claims the key too: a batch recorded by then is answered with
// its reply; otherwise the key is recorded as given up, so the batch can never
// apply afterwards (had it been delayed on its way), and the answer is "not
// applied".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/provider.h"
#include "corvel/wire.h"

namespace ostrel::server {

class BatchRecord : public corvel::BatchJournal {
 public:
  // The record of batch `id` sent with `token_name` to `data_source`, whose
  // database is PostgreSQL when `postgres`. For a batch, `content` is ContentHash
  // of its request; for an outcome request it is empty.
  BatchRecord(bool postgres, const std::string& token_name, const std::string& data_source,
              const corvel::wire::BatchId& id, std::string content, int keep_days);

  // What tells one batch's changes from another's: the SHA-256 (in hex) of an
  // encoded batch request as if its id were all zeros, so that a batch sent again
  // under the same id matches and other changes under that id do not.
  static std::string ContentHash(std::string_view request);

  // The table and its index are known to exist (an earlier batch found or made
  // them): Begin does not look for them.
  void AssumeTable() { table_known_ = true; }

  bool Begin(corvel::BatchSql& sql) override;
  void Applied(corvel::BatchSql& sql, const std::vector<ostrel::RowAck>& acks) override;

  // Whether the provider ran the record at all, and the reply to send: the stored
  // one when the batch had been recorded before, else the one just made.
  bool Ran() const { return began_ && (replayed_ || applied_); }
  bool Replayed() const { return replayed_; }
  const std::string& Reply() const { return reply_; }

  // The record's table in a database of that kind.
  static const char* Table(bool postgres);

 private:
  void Create(corvel::BatchSql& sql) const;
  void Recorded(corvel::BatchSql& sql);

  bool postgres_;
  std::string table_;
  std::string key_;
  std::string request_;  // ContentHash of the request; empty for an outcome request
  int keep_days_;
  bool table_known_ = false;
  bool began_ = false;
  bool replayed_ = false;
  bool applied_ = false;
  std::string reply_;
};

}  // namespace ostrel::server
