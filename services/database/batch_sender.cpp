// The shared sending algorithm; see batch_sender.h.
#include "database/batch_sender.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "database/conflicts.h"
#include "database/metadata.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

using ostrel::CellView;
using ostrel::DataType;
using ostrel::PendingRow;
using ostrel::PendingRowView;
using ostrel::PendingRowViews;
using ostrel::RowOp;
using ostrel::Variant;

bool HasValue(const CellView& v) {
  return v.type != DataType::kNull && v.type != DataType::kEmpty;
}

// One sent row: the call made for it (none for an update that changed nothing of
// the base table) and the columns its statement returns.
struct RowWork {
  PendingRowView row;
  std::optional<std::size_t> call;
  std::vector<std::size_t> returning;
};

// The calls of a chunk of rows, and what each row's call was.
struct Chunk {
  SqlCalls calls;
  std::vector<RowWork> work;
  void Clear() {
    calls.Clear();
    work.clear();
  }
};

class BatchBuilder {
 public:
  BatchBuilder(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
               const TablePlan& plan)
      : session_(session), dialect_(dialect), cols_(from.columns), plan_(plan) {}

  // Adds the row's call to `chunk`; fails, adding nothing, for a row that changes
  // a field that cannot be saved.
  ostrel::Status Add(const PendingRowView& row, Chunk& chunk);
  const TablePlan& Plan() const { return plan_; }

  // Adds to `calls` the call that reads the current values of a row by its
  // baseline key (a new row: the key it brings).
  void SelectCurrent(const PendingRowView& row, SqlCalls& calls);
  // "updating the row with id = 3"
  std::string RowContext(const PendingRowView& row) const;

 private:
  using Indices = std::vector<std::size_t>;
  ostrel::Status AddInsert(const PendingRowView& row, RowWork& work, SqlCalls& calls);
  ostrel::Status AddUpdate(const PendingRowView& row, RowWork& work, SqlCalls& calls);
  void AddDelete(const PendingRowView& row, RowWork& work, SqlCalls& calls);
  // The statement of a shape: the last row's again (rows of a batch mostly share
  // theirs), else found by its key.
  std::size_t StatementFor(char op, const Indices& a, const Indices& b);
  std::size_t Shape(char op, const Indices& a, const Indices& b);
  std::string BuildText(char op, const Indices& a, const Indices& b) const;
  sql::Columns ColumnsOf(const Indices& idx) const;
  ostrel::Status NotWritable(std::size_t col) const;

  SqlSession& session_;
  const sql::Dialect& dialect_;
  const std::vector<ostrel::ColumnInfo>& cols_;
  const TablePlan& plan_;
  std::unordered_map<std::string, std::size_t> shapes_;  // this recordset's shapes
  std::string key_;
  char last_op_ = 0;  // the shape of the last statement, and its number
  Indices last_a_, last_b_;
  std::size_t last_statement_ = 0;
  Indices columns_;  // the columns of the row being added
};

ostrel::Status BatchBuilder::Add(const PendingRowView& row, Chunk& chunk) {
  RowWork work{row, std::nullopt, {}};
  ostrel::Status added;
  if (row.op == RowOp::kInsert) added = AddInsert(row, work, chunk.calls);
  if (row.op == RowOp::kUpdate) added = AddUpdate(row, work, chunk.calls);
  if (row.op == RowOp::kDelete) AddDelete(row, work, chunk.calls);
  if (added.Ok()) chunk.work.push_back(std::move(work));
  return added;
}

ostrel::Status BatchBuilder::AddInsert(const PendingRowView& row, RowWork& work, SqlCalls& calls) {
  Indices& sent = columns_;
  sent.clear();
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
  const std::size_t statement = StatementFor('I', sent, work.returning);
  work.call = calls.Size();
  calls.Add(statement);
  for (std::size_t i : sent)
    calls.Param(row.values[i]);
  return {};
}

ostrel::Status BatchBuilder::AddUpdate(const PendingRowView& row, RowWork& work, SqlCalls& calls) {
  Indices& set = columns_;
  set.clear();
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    if (!row.Changed(i)) continue;
    if (!(cols_[i].attributes & ostrel::kFieldUpdatable)) return NotWritable(i);
    set.push_back(i);
  }
  if (set.empty()) return {};
  const std::size_t statement = StatementFor('U', set, {});
  work.call = calls.Size();
  calls.Add(statement);
  for (std::size_t i : set)
    calls.Param(row.values[i]);
  for (std::size_t k : plan_.keys)
    calls.Param(row.baseline[k]);
  for (std::size_t i : set)
    calls.Param(row.baseline[i]);
  return {};
}

void BatchBuilder::AddDelete(const PendingRowView& row, RowWork& work, SqlCalls& calls) {
  Indices& checked = columns_;
  checked.clear();
  for (std::size_t i : plan_.mapped)
    if (!(cols_[i].attributes & ostrel::kFieldKey)) checked.push_back(i);
  const std::size_t statement = StatementFor('D', checked, {});
  work.call = calls.Size();
  calls.Add(statement);
  for (std::size_t k : plan_.keys)
    calls.Param(row.baseline[k]);
  for (std::size_t i : checked)
    calls.Param(row.baseline[i]);
}

void BatchBuilder::SelectCurrent(const PendingRowView& row, SqlCalls& calls) {
  calls.Add(StatementFor('S', plan_.mapped, {}));
  const std::span<const CellView> key = row.op == RowOp::kInsert ? row.values : row.baseline;
  for (std::size_t k : plan_.keys)
    calls.Param(key[k]);
}

std::size_t BatchBuilder::StatementFor(char op, const Indices& a, const Indices& b) {
  if (op == last_op_ && a == last_a_ && b == last_b_) return last_statement_;
  last_op_ = op;
  last_a_ = a;
  last_b_ = b;
  last_statement_ = Shape(op, a, b);
  return last_statement_;
}

std::size_t BatchBuilder::Shape(char op, const Indices& a, const Indices& b) {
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

std::string BatchBuilder::RowContext(const PendingRowView& row) const {
  if (row.op == RowOp::kInsert) return "inserting a new row into " + plan_.table.table;
  std::vector<std::string> names;
  std::vector<Variant> keys;
  for (std::size_t k : plan_.keys) {
    names.push_back(cols_[k].name);
    keys.push_back(row.baseline[k].ToVariant());
  }
  std::vector<const Variant*> values;
  for (const Variant& key : keys)
    values.push_back(&key);
  return std::string(row.op == RowOp::kUpdate ? "updating" : "deleting") + " the row with " +
         KeyText(names, values) + " in " + plan_.table.table;
}

// Values the database filled in, converted to the columns' types.
ostrel::RowAck MakeAck(const RowWork& work, const SqlOutcome* outcome,
                       const std::vector<ostrel::ColumnInfo>& cols) {
  ostrel::RowAck ack{work.row.row_id, {}};
  if (!outcome || outcome->row.empty()) return ack;
  for (std::size_t i = 0; i < work.returning.size() && i < outcome->row.size(); ++i) {
    std::size_t c = work.returning[i];
    ack.server_values.emplace_back(c, ConvertForColumn(outcome->row[i], cols[c].type));
  }
  return ack;
}

// The failure of call `call` of `chunk`, naming the row it was for.
ostrel::Status RowFailure(const ostrel::Status& failure, std::size_t call, const Chunk& chunk,
                          const BatchBuilder& b) {
  for (const RowWork& w : chunk.work)
    if (w.call == call)
      return {failure.Code(), failure.Message() + " (while " + b.RowContext(w.row) +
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

  // Adds the call that counts the source's rows with the key `key_of(k)` for each
  // key column k.
  template <typename KeyOf>
  void Count(SqlCalls& calls, KeyOf key_of) const {
    calls.Add(statement_);
    for (std::size_t k : plan_.keys)
      calls.Param(key_of(k));
  }
  void CountBaseline(const PendingRowView& row, SqlCalls& calls) const {
    Count(calls, [&](std::size_t k) { return row.baseline[k]; });
  }
  // The row as it was (a new row: the key it brings).
  void CountCurrent(const PendingRowView& row, SqlCalls& calls) const {
    if (row.op == RowOp::kInsert)
      Count(calls, [&](std::size_t k) { return row.values[k]; });
    else
      CountBaseline(row, calls);
  }
  static bool Shown(const SqlOutcome& out) { return !out.row.empty() && out.row[0].ToInt64() > 0; }

  // The updated and deleted rows the source does not show now: for the batch they
  // are gone, as rows changed through a view that does not show them.
  ostrel::Result<std::vector<PendingRowView>> Hidden(SqlSession& session,
                                                     const Chunk& chunk) const {
    std::vector<PendingRowView> rows;
    SqlCalls calls;
    for (const RowWork& w : chunk.work) {
      if (!w.call || w.row.op == RowOp::kInsert) continue;
      rows.push_back(w.row);
      CountBaseline(w.row, calls);
    }
    std::vector<SqlOutcome> outcomes;
    if (ostrel::Status ran = session.RunCalls(calls, outcomes); !ran.Ok()) return ran;
    std::vector<PendingRowView> hidden;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!Shown(outcomes[i])) hidden.push_back(rows[i]);
    return hidden;
  }

  // Fails unless the source shows every inserted and updated row as it is now.
  ostrel::Status CheckAfter(SqlSession& session, const BatchBuilder& b, const Chunk& chunk,
                            const std::vector<ostrel::RowAck>& acks) const {
    SqlCalls calls;
    std::vector<PendingRowView> rows;
    for (std::size_t i = 0; i < chunk.work.size(); ++i) {
      const RowWork& w = chunk.work[i];
      if (!w.call || w.row.op == RowOp::kDelete) continue;
      rows.push_back(w.row);
      Count(calls, [&](std::size_t k) {
        for (const auto& [col, value] : acks[i].server_values)
          if (col == k) return CellView::Of(value);
        return w.row.values[k];
      });
    }
    std::vector<SqlOutcome> outcomes;
    if (ostrel::Status ran = session.RunCalls(calls, outcomes); !ran.Ok()) return ran;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (Shown(outcomes[i])) continue;
      return {ostrel::kErrAccessDenied,
              "The change would take the row out of what the record source shows (while " +
                  b.RowContext(rows[i]) +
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
  PendingRowViews views;
  for (const PendingRow& r : rows)
    views.Add(r);
  SqlCalls calls;
  for (std::size_t i = 0; i < views.Size(); ++i) {
    b.SelectCurrent(views[i], calls);
    if (scope) scope->CountCurrent(views[i], calls);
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
bool InsertRefused(const ostrel::Status& failure, std::size_t call, const Chunk& chunk) {
  if (failure.Code() != ostrel::kErrConstraint) return false;
  for (const RowWork& w : chunk.work)
    if (w.call == call && w.row.op == RowOp::kInsert) return true;
  return false;
}

bool WholeKey(const PendingRowView& row, const TablePlan& plan) {
  for (std::size_t k : plan.keys)
    if (!HasValue(row.values[k])) return false;
  return true;
}

// Rows go to the database a chunk at a time, inside the batch's one transaction,
// so that what a send holds beyond the recordset (the rows read from it, the
// statements' parameters, their outcomes) is bounded by a chunk, whatever the
// batch's size.
constexpr std::size_t kChunkRows = 1024;

// Takes one chunk; false stops the batch (it failed, or a new row was refused).
// A chunk may still be in flight when the next one is taken (see ChunkRunner):
// the rows of the chunk taken before, and of the last one once the feed has
// returned, must stay as they are until the batch ends.
using ChunkSink = std::function<bool(const PendingRowViews&)>;
// Hands the rows to send to the sink, a chunk at a time, until it says stop.
using RowFeed = std::function<void(const ChunkSink& take)>;

bool Changed(const PendingRow& r) {
  return r.op != RowOp::kUnchanged;
}

// A batch run chunk by chunk: the acknowledgements of every row (or, unless
// `every_ack`, of the rows the database filled values in for), or the rows that
// conflicted (copied, since the chunks they came in are gone).
struct ChunkedRun {
  bool every_ack = true;
  std::vector<ostrel::RowAck> acks;
  std::vector<PendingRow> conflicting;
  // A new row's constraint failure, maybe a key someone else took: the batch stops
  // there, and the new rows of that chunk with their whole key are looked up.
  ostrel::Status refused;
};

// After a new row's constraint failure: the updates and deletes before it that
// matched nothing, and every new row of the chunk that carries its whole key.
// `failed_call`: the call the constraint refused.
void NoteRefused(const BatchBuilder& builder, const Chunk& chunk,
                 const std::vector<SqlOutcome>& outcomes, const ostrel::Status& failure,
                 std::size_t failed_call, ChunkedRun& run) {
  for (const RowWork& w : chunk.work) {
    if (!w.call) continue;
    if (w.row.op == RowOp::kInsert) {
      if (WholeKey(w.row, builder.Plan())) run.conflicting.push_back(w.row.Copy());
    } else if (*w.call < failed_call && outcomes[*w.call].affected == 0) {
      run.conflicting.push_back(w.row.Copy());
    }
  }
  run.refused = RowFailure(failure, failed_call, chunk, builder);  // the chunk's rows go away
}

// Runs a batch's chunks in order. Over a session that overlaps, a chunk's calls
// stay in flight while the next chunk is built and started, and its outcomes are
// read after that; whatever the next chunk does then, the outcomes are taken as
// if it had not run (the batch stops or goes on as they say, and nothing after a
// failure commits). A scoped source checks each chunk before and after its calls,
// so its chunks run one at a time.
class ChunkRunner {
 public:
  ChunkRunner(SqlSession& session, BatchBuilder& builder, const RowSource& from, const Scope* scope,
              ChunkedRun& run)
      : session_(session),
        builder_(builder),
        from_(from),
        scope_(scope),
        run_(run),
        overlap_(session.Overlaps() && !scope) {}

  // Builds and starts the calls of the next chunk; false stops the batch. Only
  // that chunk may be in flight when it returns.
  bool Take(const PendingRowViews& rows);
  // Reads the outcomes of the last chunk, when the batch has not stopped.
  void Finish() {
    if (Chunk* last = std::exchange(in_flight_, nullptr); last && GoesOn()) failed_ = Settle(*last);
  }
  // The failure of a row that ends the batch.
  const ostrel::Status& Failure() const { return failed_; }

 private:
  // Reads the outcomes of `chunk`, the oldest in flight; a failure of its rows
  // ends the batch.
  ostrel::Status Settle(const Chunk& chunk);
  bool GoesOn() const { return failed_.Ok() && run_.refused.Ok(); }

  SqlSession& session_;
  BatchBuilder& builder_;
  const RowSource& from_;
  const Scope* scope_;
  ChunkedRun& run_;
  const bool overlap_;
  Chunk chunks_[2];
  Chunk* in_flight_ = nullptr;  // the chunk started and not settled
  ostrel::Status failed_;
  std::vector<SqlOutcome> outcomes_;
};

bool ChunkRunner::Take(const PendingRowViews& rows) {
  Chunk& chunk = in_flight_ == &chunks_[0] ? chunks_[1] : chunks_[0];
  chunk.Clear();
  ostrel::Status built;
  for (std::size_t i = 0; i < rows.Size() && built.Ok(); ++i)
    if (const PendingRowView r = rows[i]; r.op != RowOp::kUnchanged) built = builder_.Add(r, chunk);
  Chunk* started = nullptr;
  if (built.Ok() && !chunk.work.empty()) {
    if (scope_) {  // nothing is in flight
      const ostrel::Result<std::vector<PendingRowView>> hidden = scope_->Hidden(session_, chunk);
      if (!hidden.Ok()) {
        failed_ = hidden.Failure();
        return false;
      }
      for (const PendingRowView& row : *hidden)
        run_.conflicting.push_back(row.Copy());
      if (!run_.conflicting.empty()) return true;
    }
    session_.StartCalls(chunk.calls);
    started = &chunk;
  }
  if (Chunk* before = std::exchange(in_flight_, nullptr)) {
    failed_ = Settle(*before);
    if (!GoesOn()) return false;
  }
  if (!built.Ok()) {
    failed_ = built;
    return false;
  }
  in_flight_ = started;
  if (!overlap_) Finish();
  return GoesOn();
}

ostrel::Status ChunkRunner::Settle(const Chunk& chunk) {
  std::vector<SqlOutcome>& outcomes = outcomes_;
  if (ostrel::Status failure = session_.FinishCalls(outcomes); !failure.Ok()) {
    const std::size_t failed_call = outcomes.size();
    if (!InsertRefused(failure, failed_call, chunk))
      return RowFailure(failure, failed_call, chunk, builder_);
    NoteRefused(builder_, chunk, outcomes, failure, failed_call, run_);
    return {};
  }
  for (const RowWork& w : chunk.work)
    if (w.call && w.row.op != RowOp::kInsert && outcomes[*w.call].affected == 0)
      run_.conflicting.push_back(w.row.Copy());
  if (!run_.conflicting.empty()) return {};
  std::vector<ostrel::RowAck> acks;
  acks.reserve(chunk.work.size());
  for (const RowWork& w : chunk.work)
    acks.push_back(MakeAck(w, w.call ? &outcomes[*w.call] : nullptr, from_.columns));
  if (scope_)
    if (ostrel::Status shown = scope_->CheckAfter(session_, builder_, chunk, acks); !shown.Ok())
      return shown;
  for (ostrel::RowAck& ack : acks)
    if (run_.every_ack || !ack.server_values.empty()) run_.acks.push_back(std::move(ack));
  return {};
}

// `every_ack`: the answer holds an acknowledgement for every row sent, else only
// for those carrying server values (the caller knows which rows it sent); a
// journal always gets them all.
BatchResult SendFeed(SqlSession& session, const sql::Dialect& dialect, const RowSource& from,
                     const RowFeed& feed, BatchJournal* journal, bool every_ack = true) {
  TablePlan plan = PlanFor(from);
  BatchBuilder builder(session, dialect, from, plan);
  std::optional<Scope> scope;
  if (from.scoped) scope.emplace(session, dialect, from, plan);
  const Scope* in_scope = scope ? &*scope : nullptr;
  ChunkedRun run;
  run.every_ack = every_ack || journal;
  ostrel::Status failed;
  session.Begin();
  try {
    if (journal && !journal->Begin(session)) {
      session.Rollback();
      return BatchAnswer{};
    }
    ChunkRunner runner(session, builder, from, in_scope, run);
    feed([&](const PendingRowViews& rows) { return runner.Take(rows); });
    runner.Finish();
    failed = runner.Failure();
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
                     const PendingRowViews& rows, BatchJournal* journal) {
  bool any = false;
  for (std::size_t r = 0; r < rows.Size() && !any; ++r)
    any = rows[r].op != RowOp::kUnchanged;
  if (!any) {
    if (journal) RunJournalAlone(session, *journal);
    return BatchAnswer{};
  }
  PendingRowViews chunks[2];  // the one taken before may still be in flight
  const RowFeed feed = [&rows, &chunks](const ChunkSink& take) {
    for (std::size_t i = 0; i < rows.Size(); i += kChunkRows) {
      PendingRowViews& chunk = chunks[i / kChunkRows % 2];
      chunk.Clear();
      for (std::size_t r = i; r < std::min(rows.Size(), i + kChunkRows); ++r)
        chunk.Add(rows[r]);
      if (!take(chunk)) return;
    }
  };
  return SendFeed(session, dialect, from, feed, journal);
}

BatchResult SendPendingRows(SqlSession& session, const sql::Dialect& dialect, ostrel::Recordset& rs,
                            std::int32_t affect, BatchJournal* journal) {
  // The ids of the changed rows, once read, are kept at the front of `ids`: they
  // are the rows the acknowledgement names, so that it needs no ack per row. The
  // rows are read as views of the recordset's cells: nothing changes it until the
  // acknowledgement below (its owner waits for the send; see Database::Send).
  std::vector<std::uint64_t> ids = ostrel::RecordsetInternal::PendingRowIds(rs, affect);
  std::size_t changed = 0;
  std::size_t next = 0;
  PendingRowViews chunks[2];  // the one taken before may still be in flight
  std::size_t read = 0;
  const auto read_chunk = [&]() -> const PendingRowViews& {
    PendingRowViews& chunk = chunks[read++ % 2];
    chunk.Clear();
    for (; next < ids.size() && chunk.Size() < kChunkRows; ++next)
      if (ostrel::RecordsetInternal::ReadPendingRow(rs, ids[next], chunk))
        ids[changed++] = ids[next];
    return chunk;
  };
  const PendingRowViews& first = read_chunk();  // read ahead to see if anything changed
  if (first.Empty()) return BatchAnswer{};
  const RowFeed feed = [&](const ChunkSink& take) {
    if (!take(first)) return;
    while (next < ids.size())
      if (!take(read_chunk())) return;
  };
  const RowSource from{rs.Columns(), rs.ReadOnlyReason(), rs.Source(), false};
  BatchResult sent = SendFeed(session, dialect, from, feed, journal, false);
  if (!sent.Ok() || !sent->Applied()) return sent;
  // A journal gets an ack for every row, and none for a batch it saw applied
  // before; without one the acks are only those carrying server values.
  OnCallingThread([&] {
    if (journal)
      ostrel::RecordsetInternal::Acknowledge(rs, sent->acks);
    else
      ostrel::RecordsetInternal::Acknowledge(
          rs, std::span<const std::uint64_t>(ids.data(), changed), sent->acks);
  });
  return sent;
}

}  // namespace corvel
