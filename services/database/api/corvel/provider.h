// corvel::Provider: what corvel::Database needs of one kind of data server. Each
// provider (sqlite, postgres, remote) implements it in its own files and turns its
// native errors into ostrel::Error in one function of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/database.h"
#include "ostrel/recordset.h"
#include "ostrel/result.h"

namespace corvel {

struct ConnectionSettings {
  std::string server;   // as set on the Database
  std::string connect;  // as set on the Database
  bool fetch_metadata = false;
  std::string token;  // remote provider only: the data service's access token
  // Direct providers: stop any statement that runs longer (0: no limit).
  int statement_timeout_seconds = 0;
  Timeouts timeouts = {};  // waiting limits of a client's connection
  // Direct providers opened by ostrel-server for clients it does not trust: SQLite
  // runs record sources sandboxed (defensive, an authorizer, length limits), and
  // PostgreSQL refuses a superuser or file-access role unless
  // `allow_privileged_role`. See sqlite_sandbox.h and pg_connection.h.
  bool untrusted = false;
  bool allow_privileged_role = false;
  // SQLite: switch the file to write-ahead logging, in which readers and the one
  // writer do not wait for each other (the mode stays with the file).
  bool sqlite_wal = false;
};

// The error of a statement stopped by ConnectionSettings::statement_timeout_seconds.
ostrel::Error TimeLimitError(int seconds);

// Runs statements on a provider's connection inside the transaction of one batch,
// so that what they write commits or rolls back with the batch's rows.
class BatchSql {
 public:
  virtual ~BatchSql() = default;
  // Runs one statement with positional parameters written $1, $2, ... (in order)
  // and returns its rows. Throws ostrel::Error, which rolls the whole batch back.
  virtual std::vector<std::vector<ostrel::Variant>> Run(
      const std::string& sql, const std::vector<ostrel::Variant>& params) = 0;
};

// Work that commits or rolls back with one batch: ostrel-server's record of the
// batches it applied, which makes a resent batch apply exactly once.
class BatchJournal {
 public:
  virtual ~BatchJournal() = default;
  // Called first inside the batch's transaction. False means this batch was
  // applied before: the provider rolls back, leaves `rs` as it is and SendBatch
  // answers applied, with no acknowledgements.
  virtual bool Begin(BatchSql& sql) = 0;
  // Called when every row applied without conflict, before the commit, with the
  // acknowledgements the provider will hand to `rs` once committed.
  virtual void Applied(BatchSql& sql, const std::vector<ostrel::RowAck>& acks) = 0;
};

// What a batch that ran came to: applied, with the acknowledgements of its rows,
// or applied not at all because rows conflicted, with the conflict recordset (see
// conflicts.h).
struct BatchAnswer {
  std::vector<ostrel::RowAck> acks;  // when applied
  ostrel::RecordsetPtr conflicts;    // when rows conflicted
  bool Applied() const { return !conflicts; }
};

// A batch's answer, or why it has none: a failure of its rows (a statement the
// database refused, naming the row; a field that cannot be saved; a change outside
// what the record source shows). Nothing of a failed batch was applied.
using BatchResult = ostrel::Result<BatchAnswer>;

// The recordset that pending rows were taken from, as the sending code needs it.
// `scoped`: a change may touch only rows that the record source shows, before and
// after it (as through an updatable view WITH CHECK OPTION), and a conflict shows
// no row the source does not (ostrel-server's listed record sources).
struct RowSource {
  const std::vector<ostrel::ColumnInfo>& columns;
  const std::string& read_only_reason;
  const std::string& source;
  bool scoped = false;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Stops the statement this connection runs now, from any thread: the call that
  // runs it throws ostrel::Error. Statements started later run as usual.
  virtual void Interrupt() {}
  // Opens `source`: a table name or one SELECT. The provider runs it read-only and
  // refuses anything else (a second statement, a statement that writes, a
  // transaction or ATTACH) with kErrInvalidArgument, changing nothing: SQLite
  // checks sqlite3_stmt_readonly, PostgreSQL runs it in a READ ONLY transaction.
  virtual ostrel::RecordsetPtr OpenRecordset(const std::string& source) = 0;
  // Sends the pending rows of `rs` (PendingRows(affect)) in one transaction.
  // Applied: the rows are acknowledged in `rs`. Conflicts, or a failure of the
  // batch's rows: nothing was applied. A failure of the connection itself throws
  // ostrel::Error and applies nothing. A non-null `journal` is called inside the
  // transaction as BatchJournal says.
  virtual BatchResult SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                                BatchJournal* journal = nullptr) = 0;
  // As SendBatch for `rows` taken from a recordset with `from`'s columns elsewhere
  // (ostrel-server receives them over the wire and sends them as views of the
  // request's bytes): the acknowledgements are the caller's to hand on; a batch the
  // journal knows is applied with no acks. With no changed rows and a journal, the
  // journal alone runs in a transaction (Begin, then Applied with no acks).
  virtual BatchResult SendRows(const RowSource& from, const ostrel::PendingRowViews& rows,
                               BatchJournal* journal) = 0;
  // The next SendBatch comes from another recordset than the last one did: what
  // the provider keeps about rows it sent before does not apply to it.
  virtual void RecordsetChanged() {}
  // Batch ids for a local journal (see corvel::BatchWatcher, Database::BatchOutcome):
  // only a provider whose batches carry ids has them.
  virtual void setBatchWatcher(BatchWatcher /*watcher*/) {}
  virtual bool BatchOutcome(const std::string& /*batch_id*/,
                            const std::vector<ostrel::PendingRow>& /*rows*/,
                            std::vector<ostrel::RowAck>& /*acks*/) {
    throw ostrel::Error(ostrel::kErrFeatureNotAvailable,
                        "Only the data service keeps a record of the batches it applied.");
  }
  // Makes the connection as clean as a new one before it serves someone else (a
  // pool takes it back): no open transaction, no session state a client's
  // statements left. Throws when that fails; the connection is then not reused.
  virtual void Reset() {}
};

// The rows of rs.PendingRows(affect) that need sending: never the unchanged ones,
// whatever the recordset's MarshalOptions, since no statement is made for them.
std::vector<ostrel::PendingRow> ChangedRows(const ostrel::Recordset& rs, std::int32_t affect);

// Whether a Connect value (with Server empty) names a PostgreSQL database.
bool NamesPostgres(const std::string& connect);

// Chooses and connects the provider that `settings` name. Throws ostrel::Error with a
// clear description for a connection that cannot be made or understood.
std::unique_ptr<Provider> MakeProvider(const ConnectionSettings& settings);

}  // namespace corvel
