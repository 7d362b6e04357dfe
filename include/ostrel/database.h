// corvel::Database: the server data-access object. It opens a recordset for a record
// source on a data server and sends the recordset's pending changes back.
//
// Which provider serves it follows from Server and Connect:
// - Server empty: Connect "sqlite:PATH" (or a plain path) opens an embedded SQLite
//   file; "postgresql://..." or a libpq "key=value" string opens PostgreSQL.
// - Server "http://host[:port]" or "https://...": Ostrel's own data service
//   (ostrel-server); Connect then names a data source of the server's
//   configuration. A bare machine name means "http://name" on the default port.
//
// Every method is virtual so that a test can wrap a real Database and make one call
// fail (see DatabaseFactory in the component). Failures throw ostrel::Error; no
// description ever holds a password.
//
// Affect values: adAffectCurrent (1) sends the current row only; adAffectAll (3) and
// adAffectAllChapters (4) send every pending row; adAffectGroup (2) behaves as 3.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/recordset.h"
#include "ostrel/server_call.h"
#include "ostrel/variant.h"

namespace corvel {

class Provider;           // services-internal
class DirectBatchRecord;  // services-internal

// How long a server may keep the client waiting, in seconds; 0 waits without limit.
struct Timeouts {
  int connect_seconds = 10;  // making a connection (PostgreSQL, the data service)
  int silence_seconds = 60;  // the data service sending nothing in a call
  int lock_seconds = 5;      // SQLite: another connection holding the file's lock
};

// Told the id of each batch (32 hex digits) and its rows just before the batch goes,
// so that a local journal can ask what became of it after a crash
// (Database::BatchOutcome). Must not throw. The data service records every batch;
// sent straight to SQLite or PostgreSQL, a batch is recorded while a watcher is set,
// in the table ostrel_client_batches of the target database (made when first
// needed); where that table cannot be made or written the id is empty.
using BatchWatcher =
    std::function<void(const std::string& batch_id, const std::vector<ostrel::PendingRow>& rows)>;

class Database {
 public:
  Database();
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Each value set comes back unchanged. Changing Server, Connect or FetchMetaData
  // closes the connection (setting the value it has changes nothing); the next call
  // opens it again.
  virtual std::string Server() const;
  virtual void setServer(std::string server);
  virtual std::string Connect() const;
  virtual void setConnect(std::string connect);
  // True fetches field metadata (base tables, key, generated columns), without
  // which the recordset is read-only.
  virtual bool FetchMetaData() const;
  virtual void setFetchMetaData(bool fetch);
  // The remote provider's access token; when never set, the environment variable
  // OSTREL_TOKEN is read. Write-only: the token is never logged or shown. Setting it
  // closes the connection.
  virtual void setToken(std::string token);
  // The waiting limits (see Timeouts for the defaults). Setting them closes the
  // connection.
  virtual corvel::Timeouts Timeouts() const;
  virtual void setTimeouts(const corvel::Timeouts& timeouts);

  // Where the blocking part of each server call runs (the connection made on first
  // use included): by default on the calling thread. A host with an event loop
  // hands in a runner that runs it on a worker thread and keeps the loop turning.
  // A send reads `rs` on that thread while the caller waits (a grid may paint it
  // meanwhile, nothing may change it); every change to `rs` (the acknowledgements,
  // and the notifications they send) is made on the calling thread. Not owned; it
  // must outlive the Database, or be replaced first. Null restores the default.
  virtual void setCallRunner(CallRunner* runner);

  // Opens `source` (a table name or a single SELECT) and returns a recordset standing
  // on its first row.
  virtual ostrel::RecordsetPtr OpenRecordset(const std::string& source);

  // Sends the pending changes of `rs` in one transaction. On return they are on the
  // server and acknowledged in `rs`. Any conflict or error applies nothing, moves
  // nothing in `rs` and throws; a conflict's description says how many rows
  // conflicted and names the first keys. Returns an empty variant.
  virtual ostrel::Variant SendBatch(ostrel::RecordsetPtr& rs, std::int32_t affect);
  // As SendBatch, but conflicts do not throw: nothing is applied and `conflicts`
  // receives a recordset of the conflicting rows (key columns, the client's values,
  // the server's current values, and whether the row was changed or deleted on the
  // server), or null when there was none. Other errors throw.
  virtual ostrel::Variant SendBatchConf(ostrel::RecordsetPtr& rs, ostrel::RecordsetPtr& conflicts,
                                        std::int32_t affect);
  // The conflict recordset of the last SendBatch or SendBatchConf, so that a caller
  // of SendBatch that caught kErrConflict can offer the resolution; null when that
  // call had no conflict.
  virtual ostrel::RecordsetPtr LastConflicts() const;

  // Batch ids for a local journal of pending changes (see BatchWatcher).
  virtual void setBatchWatcher(BatchWatcher watcher);
  // What became of the batch `batch_id`, sent with `rows` by this or an earlier
  // process: true when it applied (`acks` receives its acknowledgements), false when
  // it did not and now never will. Throws when the server cannot say.
  virtual bool BatchOutcome(const std::string& batch_id,
                            const std::vector<ostrel::PendingRow>& rows,
                            std::vector<ostrel::RowAck>& acks);

 private:
  Provider& OpenProvider();
  // The provider, told when `rs` is not the recordset of the last send.
  Provider& SendingProvider(const ostrel::RecordsetPtr& rs);
  // batch_watcher_ as the provider calls it, from whichever thread sends.
  BatchWatcher ProviderWatcher() const;
  // Sends what `affect` selects of `rs` through the runner: the conflict recordset,
  // null when the batch applied. Throws its failure.
  ostrel::RecordsetPtr Send(const ostrel::RecordsetPtr& rs, std::int32_t affect);

  std::string server_;
  std::string connect_;
  bool fetch_metadata_ = false;
  std::string token_;
  corvel::Timeouts timeouts_;
  CallRunner* runner_ = nullptr;
  std::unique_ptr<Provider> provider_;
  std::unique_ptr<DirectBatchRecord> record_;  // SQLite and PostgreSQL: see BatchWatcher
  ostrel::RecordsetPtr last_conflicts_;
  std::weak_ptr<ostrel::Recordset> sent_from_;
  BatchWatcher batch_watcher_;
};

}  // namespace corvel
