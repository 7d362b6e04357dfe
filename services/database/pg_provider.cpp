// The PostgreSQL provider: the shared sending code runs over a session that sends
// each chunk of statements pipelined (libpq pipeline mode) inside one transaction,
// the next chunk going out while the server still runs the one before, with
// statements prepared once per shape on the connection. The dialect spells
// parameters $N and compares types without equality (json, xml, and those read as
// text) through their text.
#include "database/pg_provider.h"

#include <deque>
#include <map>
#include <span>

#include "database/batch_sender.h"
#include "database/pg_binary.h"
#include "database/pg_connection.h"

namespace corvel {
namespace {

constexpr std::size_t kChunk = 1000;  // statements in flight before reading results

class PgDialect : public sql::Dialect {
 public:
  std::string Param(std::size_t n) const override { return sql::Numbered("$", n); }
  std::string NullSafeEquals(const std::string& quoted, std::size_t n,
                             const ostrel::ColumnInfo& column) const override {
    if (pg::ComparesDirectly(column.native_type))
      return quoted + " IS NOT DISTINCT FROM " + Param(n);
    return quoted + "::text IS NOT DISTINCT FROM " + Param(n) + "::text";
  }
};

// Row `r` of a result in binary format; types without a binary reader come as text.
std::vector<ostrel::Variant> RowOf(const PGresult* res, int r) {
  std::vector<ostrel::Variant> row;
  std::string scratch;
  for (int c = 0; c < PQnfields(res); ++c) {
    bool binary = false;
    pg::CarriedAs(PQftype(res, c), &binary);
    const char* value = PQgetvalue(res, r, c);
    int size = PQgetlength(res, r, c);
    if (PQgetisnull(res, r, c))
      row.push_back(ostrel::Variant::MakeNull());
    else if (!binary)
      row.emplace_back(std::string_view(value, static_cast<std::size_t>(size)));
    else
      row.push_back(pg::Decode(PQftype(res, c), value, size, scratch).ToVariant());
  }
  return row;
}

// Parameters of one statement in libpq's form: text, or binary for bytes.
class PgParams {
 public:
  void Set(std::span<const ostrel::CellView> params) {
    std::size_t n = params.size();
    if (scratch_.size() < n) scratch_.resize(n);  // kept: their buffers serve every call
    values_.assign(n, nullptr);
    lengths_.assign(n, 0);
    formats_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const ostrel::CellView& v = params[i];
      if (v.type == ostrel::DataType::kNull || v.type == ostrel::DataType::kEmpty) continue;
      bool binary = false;
      std::string_view text = pg::Encode(v, scratch_[i], &binary);
      values_[i] = text.empty() ? "" : text.data();  // a null pointer would send NULL
      lengths_[i] = static_cast<int>(text.size());
      formats_[i] = binary ? 1 : 0;
    }
  }
  int Count() const { return static_cast<int>(values_.size()); }
  const char* const* Values() const { return values_.data(); }
  const int* Lengths() const { return lengths_.data(); }
  const int* Formats() const { return formats_.data(); }

 private:
  std::vector<std::string> scratch_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// One queued protocol step of a chunk: a statement's preparation or a call.
struct Queued {
  std::size_t call;
  bool prepare;
  std::size_t statement;
};

class PgSession : public SqlSession {
 public:
  explicit PgSession(PgConnection& conn) : conn_(conn) {}

  void Begin() override { conn_.Exec("BEGIN", "starting a transaction"); }
  void Commit() override {
    PgResult r = conn_.Exec("COMMIT", "committing the changes");
    if (std::string_view(PQcmdStatus(r.get())) != "COMMIT")
      throw ostrel::Error(ostrel::kErrProvider,
                          "PostgreSQL rolled the transaction back instead of committing it; "
                          "nothing of this batch was saved.");
  }
  void Rollback() noexcept override {
    Drop();
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) PQclear(PQexec(conn_.get(), "ROLLBACK"));
  }

  ostrel::Status RunCalls(const SqlCalls& calls, std::vector<SqlOutcome>& outcomes) override {
    outcomes.assign(calls.Size(), {});
    EnterPipeline();
    ostrel::Status failure;
    std::size_t failed_call = calls.Size();
    for (std::size_t first = 0; first < calls.Size() && failure.Ok(); first += kChunk) {
      std::vector<Queued> queued = Queue(calls, first, std::min(calls.Size(), first + kChunk));
      failure = Collect(queued, &outcomes, failed_call);
    }
    LeavePipeline();
    outcomes.resize(failed_call);
    return failure;
  }

  bool Overlaps() const override { return true; }
  void StartCalls(const SqlCalls& calls) override {
    EnterPipeline();
    in_flight_.push_back({calls.Size(), Queue(calls, 0, calls.Size())});
  }
  ostrel::Status FinishCalls(std::vector<SqlOutcome>& outcomes) override {
    const Started started = std::move(in_flight_.front());
    in_flight_.pop_front();
    outcomes.assign(started.calls, {});
    std::size_t failed_call = started.calls;
    ostrel::Status failure = Collect(started.steps, &outcomes, failed_call);
    LeavePipeline();
    outcomes.resize(failed_call);
    return failure;
  }

  std::vector<std::vector<ostrel::Variant>> Run(
      const std::string& sql, const std::vector<ostrel::Variant>& params) override {
    std::vector<ostrel::CellView> views;
    for (const ostrel::Variant& v : params)
      views.push_back(ostrel::CellView::Of(v));
    PgParams p;
    p.Set(views);
    const std::string name = RunName(sql);
    PgResult res(name.empty() ? PQexecParams(conn_.get(), sql.c_str(), p.Count(), nullptr,
                                             p.Values(), p.Lengths(), p.Formats(), 1)
                              : PQexecPrepared(conn_.get(), name.c_str(), p.Count(), p.Values(),
                                               p.Lengths(), p.Formats(), 1));
    ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
      throw conn_.ErrorOf(res.get(), "running a statement of the batch");
    std::vector<std::vector<ostrel::Variant>> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r)
      rows.push_back(RowOf(res.get(), r));
    return rows;
  }

 private:
  std::string Name(std::size_t statement) const { return sql::Numbered("ostrel_", statement); }

  // The statements run through Run are the same few at every batch (a journal's):
  // each is prepared once per connection, up to kMaxRunStatements of them; others
  // run unprepared. Returns the prepared name, or empty.
  std::string RunName(const std::string& sql) {
    auto it = run_names_.find(sql);
    if (it == run_names_.end()) {
      if (run_names_.size() >= kMaxRunStatements) return "";
      it = run_names_.emplace(sql, sql::Numbered("ostrel_run_", run_names_.size() + 1)).first;
    }
    conn_.Prepare(it->second, sql, "running a statement of the batch");
    return it->second;
  }

  // Pipeline mode, entered unless lists are in flight; a reconnection has lost
  // every prepared statement.
  void EnterPipeline() {
    if (PQpipelineStatus(conn_.get()) != PQ_PIPELINE_OFF) return;
    if (generation_ != conn_.Generation()) prepared_.clear();
    generation_ = conn_.Generation();
    if (!PQenterPipelineMode(conn_.get())) throw conn_.ErrorOf(nullptr, "saving the changes");
  }
  void LeavePipeline() {
    if (in_flight_.empty()) PQexitPipelineMode(conn_.get());
  }

  // Reads and drops the results of the lists in flight, noting the statements
  // they prepared, and leaves pipeline mode.
  void Drop() noexcept {
    try {
      for (; !in_flight_.empty(); in_flight_.pop_front()) {
        std::size_t failed_call = 0;  // the transaction goes: its failures mean nothing
        static_cast<void>(Collect(in_flight_.front().steps, nullptr, failed_call));
      }
    } catch (...) {  // the connection is lost; Revive makes a new one
      in_flight_.clear();
    }
    PQexitPipelineMode(conn_.get());
  }

  std::vector<Queued> Queue(const SqlCalls& calls, std::size_t first, std::size_t end) {
    std::vector<Queued> queued;
    queued.reserve(end - first + 1);
    if (prepared_.size() < StatementCount()) prepared_.resize(StatementCount(), Prepared::kNo);
    for (std::size_t c = first; c < end; ++c) {
      std::size_t st = calls.Statement(c);
      if (prepared_[st] == Prepared::kNo) {
        Send(PQsendPrepare(conn_.get(), Name(st).c_str(), StatementText(st).c_str(), 0, nullptr));
        prepared_[st] = Prepared::kSent;
        queued.push_back({c, true, st});
      }
      SendCall(st, calls.Params(c));
      queued.push_back({c, false, st});
    }
    Send(PQpipelineSync(conn_.get()));
    return queued;
  }

  void SendCall(std::size_t statement, std::span<const ostrel::CellView> params) {
    params_.Set(params);
    Send(PQsendQueryPrepared(conn_.get(), Name(statement).c_str(), params_.Count(),
                             params_.Values(), params_.Lengths(), params_.Formats(), 1));
  }

  void Send(int ok) {
    if (!ok) throw conn_.ErrorOf(nullptr, "sending the changes");
  }

  // The failure of the first call the database refused, whose index goes to
  // `failed_call`; the outcomes go to `outcomes` unless it is null.
  ostrel::Status Collect(const std::vector<Queued>& queued, std::vector<SqlOutcome>* outcomes,
                         std::size_t& failed_call) {
    ostrel::Status failure;
    for (const Queued& q : queued) {
      PgResult res(PQgetResult(conn_.get()));
      ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
      if (res)
        while (PGresult* extra = PQgetResult(conn_.get()))
          PQclear(extra);
      if (st == PGRES_FATAL_ERROR && failure.Ok()) {
        failure = ostrel::Status::FromError(conn_.ErrorOf(res.get(), "saving the changes"));
        failed_call = q.call;
      }
      const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
      if (q.prepare) {
        prepared_[q.statement] = ok ? Prepared::kYes : Prepared::kNo;
      } else if (ok && outcomes) {
        SqlOutcome& out = (*outcomes)[q.call];
        out.affected = std::atoll(PQcmdTuples(res.get()));
        if (PQntuples(res.get()) > 0) out.row = RowOf(res.get(), 0);
      }
    }
    PgResult sync(PQgetResult(conn_.get()));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
      throw conn_.ErrorOf(sync.get(), "saving the changes");
    return failure;
  }

  static constexpr std::size_t kMaxRunStatements = 32;

  // A statement's preparation: not asked for, sent in a list still in flight, done.
  enum class Prepared : std::uint8_t { kNo, kSent, kYes };
  // A list started and not yet finished.
  struct Started {
    std::size_t calls;
    std::vector<Queued> steps;
  };

  PgConnection& conn_;
  int generation_ = 0;
  std::vector<Prepared> prepared_;
  std::deque<Started> in_flight_;
  PgParams params_;
  std::map<std::string, std::string> run_names_;  // statement text -> prepared name
};

class PgProvider : public Provider, public CursorSource {
 public:
  PgProvider(const std::string& conninfo, const ConnectionSettings& settings)
      : conn_(conninfo,
              PgOptions{settings.statement_timeout_seconds, settings.untrusted,
                        settings.allow_privileged_role, settings.timeouts.connect_seconds}),
        session_(conn_),
        fetch_metadata_(settings.fetch_metadata) {}

  void Interrupt() override { conn_.Cancel(); }

  ostrel::RecordsetPtr OpenRecordset(const std::string& source) override {
    return LoadRecordset(*OpenCursor(source), source);
  }
  std::unique_ptr<RowCursor> OpenCursor(const std::string& source) override {
    conn_.Revive();
    return OpenPgCursor(conn_, source, fetch_metadata_);
  }
  BatchResult SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                        BatchJournal* journal) override {
    conn_.Revive();
    return SendPendingRows(session_, dialect_, rs, affect, journal);
  }
  BatchResult SendRows(const RowSource& from, const ostrel::PendingRowViews& rows,
                       BatchJournal* journal) override {
    conn_.Revive();
    return corvel::SendRows(session_, dialect_, from, rows, journal);
  }
  void Reset() override { conn_.Reset(); }

 private:
  PgConnection conn_;
  PgSession session_;
  PgDialect dialect_;
  bool fetch_metadata_;
};

}  // namespace

std::unique_ptr<Provider> MakePostgresProvider(const std::string& conninfo,
                                               const ConnectionSettings& settings) {
  return std::make_unique<PgProvider>(conninfo, settings);
}

}  // namespace corvel
