// ostrel::ChangeJournal: the local journal of a bar's pending changes, so that a
// crash, a kill or a power cut does not lose what the host accepted and the server
// has not taken yet. One SQLite file (write-ahead log, synchronous FULL: a commit is
// on the disk when Write returns) per server, connection and record source, named
// by a hash of the three with any password left out; the folder is created 0700 and
// the file 0600, since it holds data values. Nothing secret is written into it: no
// connection string, no token.
//
// What it holds: for each pending row of the recordset, the row as the sending side
// sees it (its operation, values, baseline and changed columns, see PendingRow),
// in the order the rows were last written; and the batch whose outcome is unknown
// (its id and rows as sent), so that a restore can ask the data service what became
// of it. Each Write is one transaction: a power cut loses at most the Write under
// way and never leaves a part of one.
//
// Sessions: a journal opened is one session. Several journals may be open on one
// file at once (two bars on the same record source, in one process or in two), each
// writing its own session. What sessions of journals no longer open left (a crash,
// or a close with changes unsent) is handed out at open as the leftover, to one
// journal only: it holds them until it restores them (writing the rows anew in its
// own session with drop_leftover) or discards them, and when it closes without
// either they are handed to the next journal opened.
//
// Failures throw ostrel::Error. A file that cannot be read back (damaged, or written
// for other columns) is moved aside, not deleted, and the leftover says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel {

// A batch sent whose outcome is unknown: the data service's batch id (32 hex
// digits) and the rows as they were sent.
struct JournalBatch {
  std::string batch_id;
  std::vector<PendingRow> rows;
};

// What one earlier session left: its rows (row ids of the recordset it had) and its
// batch in doubt, if any.
struct JournalSession {
  std::vector<PendingRow> rows;  // in write order
  std::vector<JournalBatch> in_doubt;
};

// What earlier sessions left, oldest session first.
struct JournalLeftover {
  std::vector<JournalSession> sessions;
  std::int64_t saved_at = 0;  // Unix seconds of the last row written; 0 if none
  std::string problem;        // why a file could not be read back (moved aside)
  bool Empty() const { return sessions.empty(); }
  std::size_t RowCount() const {
    std::size_t n = 0;
    for (const JournalSession& s : sessions)
      n += s.rows.size();
    return n;
  }
};

// One transaction of the current session.
struct JournalWrite {
  std::vector<PendingRow> put;         // rows as they now stand (by row id)
  std::vector<std::uint64_t> removed;  // row ids no longer pending
  bool set_in_doubt = false;           // in_doubt replaces the session's batch in doubt
  bool clear_in_doubt = false;         // the session's batch in doubt is settled
  JournalBatch in_doubt;
  bool drop_leftover = false;  // forget what earlier sessions left
  bool Empty() const {
    return put.empty() && removed.empty() && !set_in_doubt && !clear_in_doubt && !drop_leftover;
  }
};

enum class JournalSync : std::uint8_t { kNormal, kFull };

class ChangeJournal {
 public:
  virtual ~ChangeJournal() = default;
  virtual const JournalLeftover& Leftover() const = 0;
  virtual void Write(const JournalWrite& write) = 0;
  // The file's path (for the host to show; holds no secret).
  virtual const std::string& Path() const = 0;
};

// The folder journals go to by default: $XDG_STATE_HOME/ostrel, else
// $HOME/.local/state/ostrel. Throws when neither variable is set.
std::string DefaultJournalFolder();

// The journal's file name for an identity (corvel::ConnectionIdentity) and a
// record source: a SHA-256 in hex, so the name reveals neither.
std::string JournalFileName(const std::string& identity, const std::string& record_source);

// Opens the journal `folder`/`file_name` for a recordset of `columns`; when there is
// no such file, the first Write that puts a row or a batch makes it (an open of a
// record source with nothing to offer flushes nothing to the disk). Creates the
// folder 0700 when it does not exist; refuses a folder or a file that others may
// read or write.
std::unique_ptr<ChangeJournal> OpenChangeJournal(const std::string& folder,
                                                 const std::string& file_name,
                                                 const std::vector<ColumnInfo>& columns,
                                                 JournalSync sync = JournalSync::kFull);

// A batch in doubt was applied after all: rewrites `rows` (what the journal held)
// as Recordset::AcknowledgeSent would the recordset they came from. Each row sent
// gets the values sent (with the server's values) as its baseline and keeps what
// changed since; a row that then equals its baseline is no longer pending and goes.
void RebaseOnSent(std::vector<PendingRow>& rows, const std::vector<PendingRow>& sent,
                  const std::vector<RowAck>& acks);

}  // namespace ostrel
