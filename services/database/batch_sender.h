// Sending a recordset's pending rows, shared by the SQL providers: one transaction,
// one parameterised statement per row (prepared once per shape by the session),
// UPDATE and DELETE by key with a NULL-safe check of the baselines, INSERT ...
// RETURNING for what the database fills in. A row that matches nothing is a
// conflict; any conflict or failure rolls the whole batch back and acknowledges
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "corvel/provider.h"
#include "database/sql_session.h"
#include "database/sql_text.h"
#include "ostrel/recordset.h"

namespace corvel {

// Sends the rows of rs.PendingRows(affect). Returns true when the server took them
// all (they are acknowledged in `rs`); false when rows conflicted: nothing was
// applied, and `conflicts`, when not null, receives the conflict recordset (see
// conflicts.h). Other failures throw ostrel::Error, naming the row, and apply
// nothing. A non-null `journal` runs inside the transaction (see BatchJournal).
bool SendPendingRows(SqlSession& session, const sql::Dialect& dialect, ostrel::Recordset& rs,
                     std::int32_t affect, ostrel::RecordsetPtr* conflicts, BatchJournal* journal);

// The same for rows taken from a recordset elsewhere (Provider::SendRows): on
// success `acks` holds what the caller must acknowledge.
bool SendRows(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
              const std::vector<ostrel::PendingRow>& rows, std::vector<ostrel::RowAck>& acks,
              ostrel::RecordsetPtr* conflicts, BatchJournal* journal);

}  // namespace corvel
