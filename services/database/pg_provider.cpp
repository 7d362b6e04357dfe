// The PostgreSQL provider: the shared sending code runs over a session that sends
// each chunk of statements pipelined (libpq pipeline mode) inside one transaction,
// with statements prepared once per shape on the connection. The dialect spells
// parameters $N and compares types without equality (json, xml, and those read as
// text) through their text.
#include "database/pg_provider.h"

#include "database/batch_sender.h"
#include "database/pg_binary.h"
#include "database/pg_connection.h"

namespace corvel {
namespace {

constexpr std::size_t kChunk = 1000;  // statements in flight before reading results

class PgDialect : public sql::Dialect {
 public:
  std::string Param(std::size_t n) const override { return "$" + std::to_string(n); }
  std::string NullSafeEquals(const std::string& quoted, std::size_t n,
                             const ostrel::ColumnInfo& column) const override {
    if (pg::ComparesDirectly(column.native_type))
      return quoted + " IS NOT DISTINCT FROM " + Param(n);
    return quoted + "::text IS NOT DISTINCT FROM " + Param(n) + "::text";
  }
};

std::vector<ostrel::Variant> FirstRow(const PGresult* res) {
  std::vector<ostrel::Variant> row;
  if (PQntuples(res) == 0) return row;
  std::string scratch;
  for (int c = 0; c < PQnfields(res); ++c) {
    if (PQgetisnull(res, 0, c)) {
      row.push_back(ostrel::Variant::MakeNull());
      continue;
    }
    bool binary = false;
    pg::CarriedAs(PQftype(res, c), &binary);
    pg::TypeOid oid = binary ? PQftype(res, c) : 25;
    row.push_back(
        pg::Decode(oid, PQgetvalue(res, 0, c), PQgetlength(res, 0, c), scratch).ToVariant());
  }
  return row;
}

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
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) PQclear(PQexec(conn_.get(), "ROLLBACK"));
  }

  std::optional<SqlFailure> Run(const std::vector<SqlCall>& calls,
                                std::vector<SqlOutcome>& outcomes) override {
    outcomes.assign(calls.size(), {});
    if (prepared_.size() < StatementCount()) prepared_.resize(StatementCount(), false);
    if (!PQenterPipelineMode(conn_.get())) throw conn_.ErrorOf(nullptr, "saving the changes");
    std::optional<SqlFailure> failure;
    for (std::size_t first = 0; first < calls.size() && !failure; first += kChunk) {
      std::vector<Queued> queued = Queue(calls, first, std::min(calls.size(), first + kChunk));
      failure = Collect(queued, outcomes);
    }
    PQexitPipelineMode(conn_.get());
    return failure;
  }

 private:
  std::string Name(std::size_t statement) const { return "ostrel_" + std::to_string(statement); }

  std::vector<Queued> Queue(const std::vector<SqlCall>& calls, std::size_t first, std::size_t end) {
    std::vector<Queued> queued;
    std::vector<bool> queued_prepare(prepared_.size(), false);
    for (std::size_t c = first; c < end; ++c) {
      std::size_t st = calls[c].statement;
      if (!prepared_[st] && !queued_prepare[st]) {
        Send(PQsendPrepare(conn_.get(), Name(st).c_str(), StatementText(st).c_str(), 0, nullptr));
        queued_prepare[st] = true;
        queued.push_back({c, true, st});
      }
      SendCall(calls[c]);
      queued.push_back({c, false, st});
    }
    Send(PQpipelineSync(conn_.get()));
    return queued;
  }

  void SendCall(const SqlCall& call) {
    std::size_t n = call.params.size();
    scratch_.resize(n);
    values_.assign(n, nullptr);
    lengths_.assign(n, 0);
    formats_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const ostrel::Variant& v = *call.params[i];
      if (v.IsNull() || v.IsEmpty()) continue;
      bool binary = false;
      std::string_view text = pg::Encode(v, scratch_[i], &binary);
      values_[i] = text.data();
      lengths_[i] = static_cast<int>(text.size());
      formats_[i] = binary ? 1 : 0;
    }
    Send(PQsendQueryPrepared(conn_.get(), Name(call.statement).c_str(), static_cast<int>(n),
                             values_.data(), lengths_.data(), formats_.data(), 1));
  }

  void Send(int ok) {
    if (!ok) throw conn_.ErrorOf(nullptr, "sending the changes");
  }

  std::optional<SqlFailure> Collect(const std::vector<Queued>& queued,
                                    std::vector<SqlOutcome>& outcomes) {
    std::optional<SqlFailure> failure;
    for (const Queued& q : queued) {
      PgResult res(PQgetResult(conn_.get()));
      ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
      if (res)
        while (PGresult* extra = PQgetResult(conn_.get()))
          PQclear(extra);
      if (st == PGRES_FATAL_ERROR && !failure)
        failure = SqlFailure{q.call, conn_.ErrorOf(res.get(), "saving the changes")};
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) continue;
      if (q.prepare) {
        prepared_[q.statement] = true;
      } else {
        outcomes[q.call].affected = std::atoll(PQcmdTuples(res.get()));
        outcomes[q.call].row = FirstRow(res.get());
      }
    }
    PgResult sync(PQgetResult(conn_.get()));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
      throw conn_.ErrorOf(sync.get(), "saving the changes");
    return failure;
  }

  PgConnection& conn_;
  std::vector<bool> prepared_;
  std::vector<std::string> scratch_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

class PgProvider : public Provider {
 public:
  PgProvider(const std::string& conninfo, bool fetch_metadata)
      : conn_(conninfo), session_(conn_), fetch_metadata_(fetch_metadata) {}

  ostrel::RecordsetPtr OpenRecordset(const std::string& source) override {
    return LoadPgRecordset(conn_, source, fetch_metadata_);
  }
  bool SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                 ostrel::RecordsetPtr* conflicts) override {
    return SendPendingRows(session_, dialect_, rs, affect, conflicts);
  }

 private:
  PgConnection conn_;
  PgSession session_;
  PgDialect dialect_;
  bool fetch_metadata_;
};

}  // namespace

std::unique_ptr<Provider> MakePostgresProvider(const std::string& conninfo, bool fetch_metadata) {
  return std::make_unique<PgProvider>(conninfo, fetch_metadata);
}

}  // namespace corvel
