// The shared sending algorithm; see batch_sender.h.
#include "database/batch_sender.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>

#include "database/conflicts.h"
#include "database/metadata.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

using ostrel::PendingRow;
using ostrel::RowOp;
using ostrel::Variant;

bool HasValue(const Variant& v) {
  return !v.IsNull() && !v.IsEmpty();
}

// One sent row: the call made for it (none for an update that changed nothing of
// the base table) and the columns its statement returns.
struct RowWork {
  const PendingRow* row = nullptr;
  std::optional<std::size_t> call;
  std::vector<std::size_t> returning;
};

class BatchBuilder {
 public:
  BatchBuilder(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
               const TablePlan& plan)
      : session_(session), dialect_(dialect), cols_(from.columns), plan_(plan) {}

  // Fails, adding nothing, for a row that changes a field that cannot be saved.
  ostrel::Status Add(const PendingRow& row);
  // Forgets the calls of the last chunk; the statement shapes stay.
  void Clear() {
    calls_.clear();
    work_.clear();
  }
  std::vector<SqlCall>& Calls() { return calls_; }
  const std::vector<RowWork>& Work() const { return work_; }
  const TablePlan& Plan() const { return plan_; }

  // The call that reads the current values of a row by its baseline key.
  SqlCall SelectCurrent(const PendingRow& row);
  // "updating the row with id = 3"
  std::string RowContext(const PendingRow& row) const;

 private:
  using Indices = std::vector<std::size_t>;
  ostrel::Status AddInsert(const PendingRow& row, RowWork& work);
  ostrel::Status AddUpdate(const PendingRow& row, RowWork& work);
  void AddDelete(const PendingRow& row, RowWork& work);
  std::size_t StatementFor(char op, const Indices& a, const Indices& b);
  std::string BuildText(char op, const Indices& a, const Indices& b) const;
  sql::Columns ColumnsOf(const Indices& idx) const;
  ostrel::Status NotWritable(std::size_t col) const;
  Indices NonKeyMapped() const;

  SqlSession& session_;
  const sql::Dialect& dialect_;
  const std::vector<ostrel::ColumnInfo>& cols_;
  const TablePlan& plan_;
  std::unordered_map<std::string, std::size_t> shapes_;  // this recordset's shapes
  std::string key_;
  std::vector<SqlCall> calls_;
  std::vector<RowWork> work_;
};

ostrel::Status BatchBuilder::Add(const PendingRow& row) {
  RowWork work{&row, std::nullopt, {}};
  ostrel::Status added;
  if (row.op == RowOp::kInsert) added = AddInsert(row, work);
  if (row.op == RowOp::kUpdate) added = AddUpdate(row, work);
  if (row.op == RowOp::kDelete) AddDelete(row, work);
  if (added.Ok()) work_.push_back(std::move(work));
  return added;
}

ostrel::Status BatchBuilder::AddInsert(const PendingRow& row, RowWork& work) {
  Indices sent;
  std::size_t m = 0;
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    bool mapped = m < plan_.mapped.size() && plan_.mapped[m] == i;
    if (mapped) ++m;
    bool writable = mapped && (cols_[i].attributes & ostrel::kFieldUpdatable);
    bool has_value = HasValue(row.values[i]);
    if (has_value && !writable) return NotWritable(i);
    if (writable && (has_value || !(cols_[i].attributes & ostrel::kFieldGenerated)))
      sent.push_back(i);
    else if (mapped)
      work.returning.push_back(i);
  }
  SqlCall call{StatementFor('I', sent, work.returning), {}};
  for (std::size_t i : sent)
    call.params.push_back(&row.values[i]);
  work.call = calls_.size();
  calls_.push_back(std::move(call));
  return {};
}

ostrel::Status BatchBuilder::AddUpdate(const PendingRow& row, RowWork& work) {
  Indices set;
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    if (!row.changed[i]) continue;
    if (!(cols_[i].attributes & ostrel::kFieldUpdatable)) return NotWritable(i);
    set.push_back(i);
  }
  if (set.empty()) return {};
  SqlCall call{StatementFor('U', set, {}), {}};
  for (std::size_t i : set)
    call.params.push_back(&row.values[i]);
  for (std::size_t k : plan_.keys)
    call.params.push_back(&row.baseline[k]);
  for (std::size_t i : set)
    call.params.push_back(&row.baseline[i]);
  work.call = calls_.size();
  calls_.push_back(std::move(call));
  return {};
}

void BatchBuilder::AddDelete(const PendingRow& row, RowWork& work) {
  Indices checked = NonKeyMapped();
  SqlCall call{StatementFor('D', checked, {}), {}};
  for (std::size_t k : plan_.keys)
    call.params.push_back(&row.baseline[k]);
  for (std::size_t i : checked)
    call.params.push_back(&row.baseline[i]);
  work.call = calls_.size();
  calls_.push_back(std::move(call));
}

SqlCall BatchBuilder::SelectCurrent(const PendingRow& row) {
  SqlCall call{StatementFor('S', plan_.mapped, {}), {}};
  const auto& key = row.op == RowOp::kInsert ? row.values : row.baseline;
  for (std::size_t k : plan_.keys)
    call.params.push_back(&key[k]);
  return call;
}

BatchBuilder::Indices BatchBuilder::NonKeyMapped() const {
  Indices out;
  for (std::size_t i : plan_.mapped)
    if (!(cols_[i].attributes & ostrel::kFieldKey)) out.push_back(i);
  return out;
}

std::size_t BatchBuilder::StatementFor(char op, const Indices& a, const Indices& b) {
  key_.assign(1, op);  // reused: no allocation per row once it has grown
  for (std::size_t i : a)
    key_.append(reinterpret_cast<const char*>(&i), sizeof i);
  key_ += '|';
  for (std::size_t i : b)
    key_.append(reinterpret_cast<const char*>(&i), sizeof i);
  auto it = shapes_.find(key_);
  if (it != shapes_.end()) return it->second;
  std::string text = BuildText(op, a, b);
  std::size_t id = session_.Statement(text, [&] { return text; });
  shapes_.emplace(key_, id);
  return id;
}

std::string BatchBuilder::BuildText(char op, const Indices& a, const Indices& b) const {
  sql::Columns keys = ColumnsOf(plan_.keys);
  switch (op) {
    case 'I':
      return sql::InsertStatement(dialect_, plan_.table, ColumnsOf(a), ColumnsOf(b));
    case 'U':
      return sql::UpdateStatement(dialect_, plan_.table, ColumnsOf(a), keys, ColumnsOf(a));
    case 'D':
      return sql::DeleteStatement(dialect_, plan_.table, keys, ColumnsOf(a));
    default:
      return sql::SelectByKeyStatement(dialect_, plan_.table, ColumnsOf(a), keys);
  }
}

sql::Columns BatchBuilder::ColumnsOf(const Indices& idx) const {
  sql::Columns out;
  for (std::size_t i : idx)
    out.push_back(&cols_[i]);
  return out;
}

ostrel::Status BatchBuilder::NotWritable(std::size_t col) const {
  const ostrel::ColumnInfo& c = cols_[col];
  std::string why = c.base_table.empty() ? "it is not read straight from a table"
                    : c.base_table != plan_.table.table || c.base_schema != plan_.table.schema
                        ? "it belongs to table " + c.base_table + ", not to " + plan_.table.table
                        : "the database computes it";
  return {ostrel::kErrNotUpdatable, "Field " + c.name + " cannot be saved: " + why +
                                        ". Nothing of this batch was saved; undo the change to "
                                        "that field."};
}

std::string BatchBuilder::RowContext(const PendingRow& row) const {
  if (row.op == RowOp::kInsert) return "inserting a new row into " + plan_.table.table;
  std::vector<std::string> names;
  std::vector<const Variant*> values;
  for (std::size_t k : plan_.keys) {
    names.push_back(cols_[k].name);
    values.push_back(&row.baseline[k]);
  }
  return std::string(row.op == RowOp::kUpdate ? "updating" : "deleting") + " the row with " +
         KeyText(names, values) + " in " + plan_.table.table;
}

// Values the database filled in, converted to the columns' types.
ostrel::RowAck MakeAck(const RowWork& work, const SqlOutcome* outcome,
                       const std::vector<ostrel::ColumnInfo>& cols) {
  ostrel::RowAck ack{work.row->row_id, {}};
  if (!outcome || outcome->row.empty()) return ack;
  for (std::size_t i = 0; i < work.returning.size() && i < outcome->row.size(); ++i) {
    std::size_t c = work.returning[i];
    ack.server_values.emplace_back(c, ConvertForColumn(outcome->row[i], cols[c].type));
  }
  return ack;
}

// The failure of call `call`, naming the row it was for.
ostrel::Status RowFailure(const ostrel::Status& failure, std::size_t call, const BatchBuilder& b) {
  for (const RowWork& w : b.Work())
    if (w.call == call)
      return {failure.Code(), failure.Message() + " (while " + b.RowContext(*w.row) +
                                  "; nothing of this batch was saved)"};
  return failure;
}

// The rows a scoped record source shows: a count of the source's rows with a
// given key, run inside the batch's transaction. The source's text is the
// configuration's own (a listed record source), never a client's.
class Scope {
 public:
  Scope(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
        const TablePlan& plan)
      : cols_(from.columns), plan_(plan) {
    std::string text = "SELECT count(*) FROM (\n" + sql::SourceStatement(from.source) +
                       "\n) AS ostrel_scope WHERE ";
    for (std::size_t j = 0; j < plan.keys.size(); ++j) {
      const ostrel::ColumnInfo& key = cols_[plan.keys[j]];
      text += (j ? " AND " : "") +
              dialect.NullSafeEquals("ostrel_scope." + sql::QuoteIdentifier(key.name), j + 1, key);
    }
    statement_ = session.Statement(text, [&] { return text; });
  }

  // The call that counts the source's rows with the key `key_of(k)` for each key column k.
  template <typename KeyOf>
  SqlCall Count(KeyOf key_of) const {
    SqlCall call{statement_, {}};
    for (std::size_t k : plan_.keys)
      call.params.push_back(key_of(k));
    return call;
  }
  SqlCall CountBaseline(const PendingRow& row) const {
    return Count([&](std::size_t k) { return &row.baseline[k]; });
  }
  // The row as it was (a new row: the key it brings).
  SqlCall CountCurrent(const PendingRow& row) const {
    return row.op == RowOp::kInsert ? Count([&](std::size_t k) { return &row.values[k]; })
                                    : CountBaseline(row);
  }
  static bool Shown(const SqlOutcome& out) { return !out.row.empty() && out.row[0].ToInt64() > 0; }

  // The updated and deleted rows the source does not show now: for the batch they
  // are gone, as rows changed through a view that does not show them.
  ostrel::Result<std::vector<const PendingRow*>> Hidden(SqlSession& session,
                                                        const BatchBuilder& b) const {
    std::vector<const PendingRow*> rows;
    std::vector<SqlCall> calls;
    for (const RowWork& w : b.Work()) {
      if (!w.call || w.row->op == RowOp::kInsert) continue;
      rows.push_back(w.row);
      calls.push_back(CountBaseline(*w.row));
    }
    std::vector<SqlOutcome> outcomes;
    if (ostrel::Status ran = session.RunCalls(calls, outcomes); !ran.Ok()) return ran;
    std::vector<const PendingRow*> hidden;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!Shown(outcomes[i])) hidden.push_back(rows[i]);
    return hidden;
  }

  // Fails unless the source shows every inserted and updated row as it is now.
  ostrel::Status CheckAfter(SqlSession& session, const BatchBuilder& b,
                            const std::vector<ostrel::RowAck>& acks) const {
    std::vector<SqlCall> calls;
    std::vector<const PendingRow*> rows;
    for (std::size_t i = 0; i < b.Work().size(); ++i) {
      const RowWork& w = b.Work()[i];
      if (!w.call || w.row->op == RowOp::kDelete) continue;
      rows.push_back(w.row);
      calls.push_back(Count([&](std::size_t k) {
        for (const auto& [col, value] : acks[i].server_values)
          if (col == k) return &value;
        return &w.row->values[k];
      }));
    }
    std::vector<SqlOutcome> outcomes;
    if (ostrel::Status ran = session.RunCalls(calls, outcomes); !ran.Ok()) return ran;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (Shown(outcomes[i])) continue;
      return {ostrel::kErrAccessDenied,
              "The change would take the row out of what the record source shows (while " +
                  b.RowContext(*rows[i]) +
                  "); the data service changes only rows that the record source shows, before "
                  "and after the change. Nothing of this batch was saved; undo that change."};
    }
    return {};
  }

 private:
  const std::vector<ostrel::ColumnInfo>& cols_;
  const TablePlan& plan_;
  std::size_t statement_ = 0;
};

// The server's current values of `rows`, read after the rollback. A new row is a
// conflict only when a row with its key is there; the others always are. A row
// that `scope` does not show counts as not there, so that a conflict never hands
// out a hidden row.
ostrel::Result<std::vector<ConflictRow>> ReadCurrent(SqlSession& session, BatchBuilder& b,
                                                     const std::vector<PendingRow>& rows,
                                                     const Scope* scope) {
  std::vector<SqlCall> calls;
  for (const PendingRow& r : rows) {
    calls.push_back(b.SelectCurrent(r));
    if (scope) calls.push_back(scope->CountCurrent(r));
  }
  std::vector<SqlOutcome> outcomes;
  if (ostrel::Status ran = session.RunCalls(calls, outcomes); !ran.Ok()) return ran;
  const std::size_t per_row = scope ? 2 : 1;
  std::vector<ConflictRow> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool shown = !scope || Scope::Shown(outcomes[i * per_row + 1]);
    std::vector<Variant> current = shown ? outcomes[i * per_row].row : std::vector<Variant>{};
    if (rows[i].op != RowOp::kInsert || !current.empty())
      out.push_back({&rows[i], std::move(current)});
  }
  return out;
}

// A new row refused by a constraint may have met a key someone else took.
bool InsertRefused(const ostrel::Status& failure, std::size_t call, const BatchBuilder& b) {
  if (failure.Code() != ostrel::kErrConstraint) return false;
  for (const RowWork& w : b.Work())
    if (w.call == call && w.row->op == RowOp::kInsert) return true;
  return false;
}

bool WholeKey(const PendingRow& row, const TablePlan& plan) {
  for (std::size_t k : plan.keys)
    if (row.values[k].IsNull() || row.values[k].IsEmpty()) return false;
  return true;
}

// Rows go to the database a chunk at a time, inside the batch's one transaction,
// so that what a send holds beyond the recordset (the rows read from it, the
// statements' parameters, their outcomes) is bounded by a chunk, whatever the
// batch's size.
constexpr std::size_t kChunkRows = 1024;

// Takes one chunk; false stops the batch (it failed).
using ChunkSink = std::function<bool(std::span<const PendingRow>)>;
// Hands the rows to send to the sink, a chunk at a time, until it says stop.
using RowFeed = std::function<void(const ChunkSink& take)>;

bool Changed(const PendingRow& r) {
  return r.op != RowOp::kUnchanged;
}

// A batch run chunk by chunk: the acknowledgements of every row, or the rows that
// conflicted (copied, since the chunks they came in are gone).
struct ChunkedRun {
  std::vector<ostrel::RowAck> acks;
  std::vector<PendingRow> conflicting;
  bool any = false;
  // A new row's constraint failure, maybe a key someone else took: the batch stops
  // there, and the new rows of that chunk with their whole key are looked up.
  ostrel::Status refused;
};

// After a new row's constraint failure: the updates and deletes before it that
// matched nothing, and every new row of the chunk that carries its whole key.
// `failed_call`: the call the constraint refused.
void NoteRefused(const BatchBuilder& builder, const std::vector<SqlOutcome>& outcomes,
                 const ostrel::Status& failure, std::size_t failed_call, ChunkedRun& run) {
  for (const RowWork& w : builder.Work()) {
    if (!w.call) continue;
    if (w.row->op == RowOp::kInsert) {
      if (WholeKey(*w.row, builder.Plan())) run.conflicting.push_back(*w.row);
    } else if (*w.call < failed_call && outcomes[*w.call].affected == 0) {
      run.conflicting.push_back(*w.row);
    }
  }
  run.refused = RowFailure(failure, failed_call, builder);  // the chunk's rows go away
}

// Runs one chunk; a failure of its rows ends the batch.
ostrel::Status RunChunk(SqlSession& session, BatchBuilder& builder,
                        std::span<const PendingRow> rows, const RowSource& from, const Scope* scope,
                        ChunkedRun& run) {
  if (!run.refused.Ok()) return {};  // the transaction is lost; nothing more runs
  builder.Clear();
  for (const PendingRow& r : rows)
    if (Changed(r))
      if (ostrel::Status added = builder.Add(r); !added.Ok()) return added;
  if (builder.Work().empty()) return {};
  run.any = true;
  if (scope) {
    const ostrel::Result<std::vector<const PendingRow*>> hidden = scope->Hidden(session, builder);
    if (!hidden.Ok()) return hidden.Failure();
    for (const PendingRow* row : *hidden)
      run.conflicting.push_back(*row);
    if (!run.conflicting.empty()) return {};
  }
  std::vector<SqlOutcome> outcomes;
  if (ostrel::Status failure = session.RunCalls(builder.Calls(), outcomes); !failure.Ok()) {
    const std::size_t failed_call = outcomes.size();
    if (!InsertRefused(failure, failed_call, builder))
      return RowFailure(failure, failed_call, builder);
    NoteRefused(builder, outcomes, failure, failed_call, run);
    return {};
  }
  for (const RowWork& w : builder.Work())
    if (w.call && w.row->op != RowOp::kInsert && outcomes[*w.call].affected == 0)
      run.conflicting.push_back(*w.row);
  if (!run.conflicting.empty()) return {};
  std::vector<ostrel::RowAck> acks;
  for (const RowWork& w : builder.Work())
    acks.push_back(MakeAck(w, w.call ? &outcomes[*w.call] : nullptr, from.columns));
  if (scope)
    if (ostrel::Status shown = scope->CheckAfter(session, builder, acks); !shown.Ok()) return shown;
  std::move(acks.begin(), acks.end(), std::back_inserter(run.acks));
  return {};
}

BatchResult SendFeed(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
                     const RowFeed& feed, BatchJournal* journal) {
  TablePlan plan = PlanFor(from);
  BatchBuilder builder(session, dialect, from, plan);
  std::optional<Scope> scope;
  if (from.scoped) scope.emplace(session, dialect, from, plan);
  const Scope* in_scope = scope ? &*scope : nullptr;
  ChunkedRun run;
  ostrel::Status failed;
  session.Begin();
  try {
    if (journal && !journal->Begin(session)) {
      session.Rollback();
      return BatchAnswer{};
    }
    feed([&](std::span<const PendingRow> rows) {
      failed = RunChunk(session, builder, rows, from, in_scope, run);
      return failed.Ok();
    });
    if (failed.Ok() && run.conflicting.empty() && run.refused.Ok()) {
      if (journal) journal->Applied(session, run.acks);
      session.Commit();
    }
  } catch (...) {
    session.Rollback();
    throw;
  }
  if (!failed.Ok()) {
    session.Rollback();
    return failed;
  }
  if (!run.conflicting.empty() || !run.refused.Ok()) {
    session.Rollback();
    ostrel::Result<std::vector<ConflictRow>> found =
        ReadCurrent(session, builder, run.conflicting, in_scope);
    if (!found.Ok()) return found.Failure();
    if (found->empty()) return run.refused;  // a constraint, not a taken key
    return BatchAnswer{{}, MakeConflictRecordset(from, builder.Plan(), *found)};
  }
  return BatchAnswer{std::move(run.acks), nullptr};
}

}  // namespace

ostrel::Error TimeLimitError(int seconds) {
  return ostrel::Error(ostrel::kErrProvider,
                       "The query took longer than " + std::to_string(seconds) +
                           " s, the time limit for one statement, and was stopped; nothing was "
                           "changed. Narrow the record source, or ask the administrator to raise "
                           "statement_timeout_seconds.");
}

// The rows that need a statement. Unchanged rows never do, so they are not
// marshalled even when the recordset's MarshalOptions would include them. Only
// reads `rs`: a send may run on another thread than the one that owns it.
std::vector<PendingRow> ChangedRows(const ostrel::Recordset& rs, std::int32_t affect) {
  std::vector<PendingRow> rows;
  if (affect == ostrel::adAffectCurrent) {
    rows = ostrel::RecordsetInternal::PendingRows(rs, affect);
  } else {
    for (std::uint64_t id : ostrel::RecordsetInternal::PendingRowIds(rs, affect))
      rows.push_back(ostrel::RecordsetInternal::PendingRowOf(rs, id));
  }
  std::erase_if(rows, [](const PendingRow& r) { return !Changed(r); });
  return rows;
}

namespace {

// A batch of no rows with a journal: the journal's work alone, in a transaction.
void RunJournalAlone(SqlSession& session, BatchJournal& journal) {
  session.Begin();
  try {
    if (journal.Begin(session)) {
      journal.Applied(session, {});
      session.Commit();
    } else {
      session.Rollback();
    }
  } catch (...) {
    session.Rollback();
    throw;
  }
}

}  // namespace

BatchResult SendRows(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
                     const std::vector<PendingRow>& rows, BatchJournal* journal) {
  if (std::none_of(rows.begin(), rows.end(), Changed)) {
    if (journal) RunJournalAlone(session, *journal);
    return BatchAnswer{};
  }
  const RowFeed feed = [&rows](const ChunkSink& take) {
    for (std::size_t i = 0; i < rows.size(); i += kChunkRows)
      if (!take(
              std::span<const PendingRow>(rows).subspan(i, std::min(kChunkRows, rows.size() - i))))
        return;
  };
  return SendFeed(session, dialect, from, feed, journal);
}

BatchResult SendPendingRows(SqlSession& session, const sql::Dialect& dialect, ostrel::Recordset& rs,
                            std::int32_t affect, BatchJournal* journal) {
  const std::vector<std::uint64_t> ids = ostrel::RecordsetInternal::PendingRowIds(rs, affect);
  std::vector<PendingRow> first;  // the first chunk, read ahead to see if anything changed
  std::size_t next = 0;
  for (; next < ids.size() && first.size() < kChunkRows; ++next)
    if (PendingRow r = ostrel::RecordsetInternal::PendingRowOf(rs, ids[next]); Changed(r))
      first.push_back(std::move(r));
  if (first.empty()) return BatchAnswer{};
  const RowFeed feed = [&](const ChunkSink& take) {
    if (!take(first)) return;
    std::vector<PendingRow> chunk;
    while (next < ids.size()) {
      chunk.clear();
      for (; next < ids.size() && chunk.size() < kChunkRows; ++next)
        if (PendingRow r = ostrel::RecordsetInternal::PendingRowOf(rs, ids[next]); Changed(r))
          chunk.push_back(std::move(r));
      if (!take(chunk)) return;
    }
  };
  const RowSource from{rs.Columns(), rs.ReadOnlyReason(), rs.Source(), false};
  BatchResult sent = SendFeed(session, dialect, from, feed, journal);
  if (sent.Ok() && sent->Applied())
    OnCallingThread([&] { ostrel::RecordsetInternal::Acknowledge(rs, sent->acks); });
  return sent;
}

}  // namespace corvel
