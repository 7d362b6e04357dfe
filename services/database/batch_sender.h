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

// Sends the rows of rs.PendingRows(affect), as Provider::SendBatch says: applied,
// and acknowledged in `rs`; or conflicts (the conflict recordset, see conflicts.h);
// or the failure of a row, naming it. Failures of the session outside the rows'
// statements (starting, committing, the journal's) throw ostrel::Error. Nothing
// is applied unless the answer is applied. A non-null `journal` runs inside the
// transaction (see BatchJournal). The applied answer's acks, already handed to
// `rs`, are only those carrying server values, unless there is a journal: a large
// batch holds no ack per row.
BatchResult SendPendingRows(SqlSession& session, const sql::Dialect& dialect, ostrel::Recordset& rs,
                            std::int32_t affect, BatchJournal* journal);

// The same for rows taken from a recordset elsewhere (Provider::SendRows): the
// acknowledgements of an applied answer are the caller's to hand on.
BatchResult SendRows(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
                     const ostrel::PendingRowViews& rows, BatchJournal* journal);

}  // namespace corvel
