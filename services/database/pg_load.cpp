// Opening a record source on PostgreSQL. The statement is described first (names,
// types, and with FetchMetaData the base table and column of each column through
// PQftable/PQftablecol, then the catalog for keys, defaults and identities); the
// rows then stream in with COPY (query) TO STDOUT (FORMAT binary), decoded straight
// into the cursor's sink (a recordset's typed columns or frames of rows). Everything runs in one
// read-only transaction, so a record source can never change the database. A large
// plain table is copied in ranges of its blocks over several connections that share
// the transaction's snapshot, and the ranges are decoded in block order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "corvel/wire.h"
#include "database/metadata.h"
#include "database/pg_binary.h"
#include "database/pg_connection.h"
#include "database/pg_provider.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

using ostrel::DataType;

struct Described {
  std::vector<ostrel::ColumnInfo> columns;
  std::vector<pg::TypeOid> types;
  std::vector<bool> binary;
  std::vector<Oid> tables;
  std::vector<int> table_columns;
};

Described Describe(PgConnection& conn, const std::string& sql) {
  PgResult prep(PQprepare(conn.get(), "", sql.c_str(), 0, nullptr));
  if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
    throw conn.ErrorOf(prep.get(), "opening the record source");
  PgResult desc(PQdescribePrepared(conn.get(), ""));
  if (PQresultStatus(desc.get()) != PGRES_COMMAND_OK)
    throw conn.ErrorOf(desc.get(), "opening the record source");
  if (PQnparams(desc.get()) != 0 || PQnfields(desc.get()) == 0)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The record source must be a table name or a single SELECT without "
                        "parameters.");
  Described d;
  for (int i = 0; i < PQnfields(desc.get()); ++i) {
    bool binary = false;
    pg::TypeOid oid = PQftype(desc.get(), i);
    ostrel::ColumnInfo col;
    col.name = PQfname(desc.get(), i);
    col.type = pg::CarriedAs(oid, &binary);
    col.native_type = pg::TypeName(oid);
    d.columns.push_back(std::move(col));
    d.types.push_back(oid);
    d.binary.push_back(binary);
    d.tables.push_back(PQftable(desc.get(), i));
    d.table_columns.push_back(PQftablecol(desc.get(), i));
  }
  return d;
}

std::string OidArray(const std::vector<unsigned int>& oids) {
  std::string out = "{";
  for (unsigned int o : oids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(o);
  }
  return out + "}";
}

// Names of the types that are read as text.
void NameOtherTypes(PgConnection& conn, Described& d) {
  std::vector<unsigned int> other;
  for (std::size_t i = 0; i < d.types.size(); ++i)
    if (!d.binary[i]) other.push_back(d.types[i]);
  if (other.empty()) return;
  PgResult r =
      conn.Exec("SELECT oid, format_type(oid, NULL) FROM pg_type WHERE oid = ANY($1::oid[])",
                "reading the column types", {OidArray(other)});
  std::map<unsigned int, std::string> names;
  for (int row = 0; row < PQntuples(r.get()); ++row)
    names[std::stoul(PQgetvalue(r.get(), row, 0))] = PQgetvalue(r.get(), row, 1);
  for (std::size_t i = 0; i < d.types.size(); ++i)
    if (!d.binary[i]) d.columns[i].native_type = names[d.types[i]];
}

constexpr const char* kCatalogQuery =
    "SELECT a.attrelid, a.attnum, n.nspname, c.relname, a.attname, a.attnotnull, "
    "a.atthasdef OR a.attidentity <> '' OR a.attgenerated <> '', "
    "a.attidentity <> 'a' AND a.attgenerated = '', "
    "COALESCE(a.attnum = ANY(i.indkey), false) "
    "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
    "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY array_position(i.indkey::int2[], a.attnum) NULLS LAST";

BaseColumn CatalogRow(const PGresult* r, int row) {
  auto v = [&](int c) { return std::string(PQgetvalue(r, row, c)); };
  BaseColumn b;
  b.table = {v(2), v(3)};
  b.column = v(4);
  b.not_null = v(5) == "t";
  b.generated = v(6) == "t";
  b.writable = v(7) == "t";
  b.key = v(8) == "t";
  return b;
}

std::string Metadata(PgConnection& conn, Described& d) {
  std::vector<unsigned int> tables;
  for (Oid t : d.tables)
    if (t && std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
  std::map<std::pair<unsigned int, int>, BaseColumn> attrs;
  TableKeys keys;
  // One table at a time, with a statement prepared once per connection: one plan
  // serves every table, where planning the join anew cost more than running it.
  for (unsigned int table : tables) {
    PgResult r = conn.ExecPrepared("ostrel_catalog", kCatalogQuery, "reading the tables' metadata",
                                   {std::to_string(table)});
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      BaseColumn b = CatalogRow(r.get(), row);
      std::vector<std::string>& table_keys = keys[TableKeyName(b.table)];
      if (b.key) table_keys.push_back(b.column);
      unsigned int rel = static_cast<unsigned int>(std::stoul(PQgetvalue(r.get(), row, 0)));
      attrs[{rel, std::stoi(PQgetvalue(r.get(), row, 1))}] = std::move(b);
    }
  }
  std::vector<BaseColumn> facts(d.columns.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    auto it = attrs.find({d.tables[i], d.table_columns[i]});
    if (it != attrs.end()) facts[i] = it->second;
  }
  return ApplyMetadata(d.columns, facts, keys);
}

// COPY of the query; columns of types without a binary reader are cast to text.
std::string CopyStatement(const std::string& sql, const Described& d) {
  if (std::all_of(d.binary.begin(), d.binary.end(), [](bool b) { return b; }))
    return "COPY (\n" + sql + "\n) TO STDOUT (FORMAT binary)";
  std::string select, names;
  for (std::size_t i = 0; i < d.binary.size(); ++i) {
    std::string c = sql::Numbered("c", i + 1);
    if (i) select += ", ", names += ", ";
    select += c + (d.binary[i] ? "" : "::text");
    names += c;
  }
  return "COPY (SELECT " + select + " FROM (\n" + sql + "\n) AS q(" + names +
         ")) TO STDOUT (FORMAT binary)";
}

// How the rows are copied: a plain table whose columns all have binary readers is
// copied as a table, which costs the server less than copying a query, and its
// row estimate lets the recordset reserve its columns. A table estimated at
// kParallelRows rows or more is copied in `parts` ranges of its blocks.
struct CopyPlan {
  std::string statement;
  std::size_t expected_rows = 0;
  std::string table;
  long long blocks = 0;
  int parts = 1;
};

constexpr double kMaxReserve = 10'000'000;  // never reserve more on an estimate
constexpr double kParallelRows = 200'000;
constexpr int kParts = 4;

CopyPlan PlanCopy(PgConnection& conn, const std::string& source, const std::string& sql,
                  const Described& d) {
  CopyPlan plan;
  plan.statement = CopyStatement(sql, d);
  if (sql::IsQuery(source) || std::find(d.binary.begin(), d.binary.end(), false) != d.binary.end())
    return plan;
  PgResult r = conn.Exec(
      "SELECT relkind, reltuples, pg_relation_size(oid) / current_setting('block_size')::int, "
      "EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = c.oid AND attgenerated <> '' "
      "AND NOT attisdropped) FROM pg_class c WHERE oid = to_regclass($1)",
      "opening the record source", {sql::QuoteIdentifier(source)});
  if (PQntuples(r.get()) != 1 || std::string_view(PQgetvalue(r.get(), 0, 0)) != "r") return plan;
  plan.table = sql::QuoteIdentifier(source);
  // COPY of a table leaves its generated columns out; a query copies them too.
  if (std::string_view(PQgetvalue(r.get(), 0, 3)) != "t")
    plan.statement = "COPY " + plan.table + " TO STDOUT (FORMAT binary)";
  double estimate = std::strtod(PQgetvalue(r.get(), 0, 1), nullptr);
  if (estimate > 0) plan.expected_rows = static_cast<std::size_t>(std::min(estimate, kMaxReserve));
  plan.blocks = std::strtoll(PQgetvalue(r.get(), 0, 2), nullptr, 10);
  if (estimate >= kParallelRows && plan.blocks >= kParts) plan.parts = kParts;
  return plan;
}

// The COPY of the plan's part `part`: its range of blocks, the last one open-ended
// so that rows added to new blocks are not missed.
std::string PartStatement(const CopyPlan& plan, int part) {
  auto block = [&](int p) { return std::to_string(plan.blocks * p / plan.parts); };
  std::string where;
  if (part > 0) where = "ctid >= '(" + block(part) + ",0)'::tid";
  if (part < plan.parts - 1)
    where += (where.empty() ? "" : " AND ") + ("ctid < '(" + block(part + 1) + ",0)'::tid");
  return "COPY (SELECT * FROM " + plan.table + " WHERE " + where + ") TO STDOUT (FORMAT binary)";
}

// Reads the COPY BINARY stream: a header, then one tuple per message, then -1.
template <typename Sink>
class CopyReader {
 public:
  CopyReader(Sink& rs, const Described& d) : rs_(rs), d_(d) {}

  void Feed(const char* p, std::size_t size) {
    const char* end = p + size;
    if (!header_done_) p = Header(p, end);
    while (p < end && !finished_)
      p = Tuple(p, end);
  }
  bool Finished() const { return finished_; }

 private:
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";

  [[noreturn]] static void Malformed() {
    throw ostrel::Error(ostrel::kErrProtocol,
                        "PostgreSQL sent rows in a form Ostrel does not understand.");
  }
  static void Need(const char* p, const char* end, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) Malformed();
  }
  static std::int32_t Int32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<std::int32_t>(__builtin_bswap32(v));
  }

  const char* Header(const char* p, const char* end) {
    Need(p, end, 19);
    if (std::memcmp(p, kSignature, 11) != 0) Malformed();
    std::int32_t extension = Int32(p + 15);
    Need(p, end, 19 + static_cast<std::size_t>(extension));
    header_done_ = true;
    return p + 19 + extension;
  }

  const char* Tuple(const char* p, const char* end) {
    Need(p, end, 2);
    std::uint16_t raw;
    std::memcpy(&raw, p, 2);
    auto fields = static_cast<std::int16_t>(__builtin_bswap16(raw));
    p += 2;
    if (fields == -1) {
      finished_ = true;
      return end;
    }
    if (static_cast<std::size_t>(fields) != d_.columns.size()) Malformed();
    for (std::size_t c = 0; c < d_.columns.size(); ++c)
      p = Field(c, p, end);
    rs_.EndRow();
    progress_.Row();
    return p;
  }

  const char* Field(std::size_t c, const char* p, const char* end) {
    Need(p, end, 4);
    std::int32_t len = Int32(p);
    p += 4;
    if (len < 0) {
      rs_.AppendNull(c);
      return p;
    }
    Need(p, end, static_cast<std::size_t>(len));
    pg::TypeOid oid = d_.binary[c] ? d_.types[c] : 25;
    Append(c, pg::Decode(oid, p, len, scratch_));
    return p + len;
  }

  void Append(std::size_t c, const ostrel::CellView& v) {
    switch (v.type) {
      case DataType::kBoolean:
        rs_.AppendBool(c, v.b);
        break;
      case DataType::kInteger:
        rs_.AppendInt64(c, v.i);
        break;
      case DataType::kDouble:
        rs_.AppendDouble(c, v.d);
        break;
      case DataType::kDecimal:
        rs_.AppendDecimal(c, v.s);
        break;
      case DataType::kBytes:
        rs_.AppendBytes(c, reinterpret_cast<const std::uint8_t*>(v.s.data()), v.s.size());
        break;
      case DataType::kDateTime:
        rs_.AppendDateTime(c, ostrel::DateTime{v.i});
        break;
      default:
        rs_.AppendText(c, v.s);
        break;
    }
  }

  Sink& rs_;
  const Described& d_;
  std::string scratch_;
  bool header_done_ = false;
  bool finished_ = false;
  RowProgress progress_;
};

// While it lives, a cancel of `call` (if any) cancels the statement running on
// `conn`: PQcancel asks the server to stop it.
class CancelOnStop {
 public:
  CancelOnStop(ServerCall* call, PGconn* conn)
      : call_(call), cancel_(call ? PQgetCancel(conn) : nullptr) {
    if (cancel_)
      id_ = call_->AddStopper([c = cancel_] {
        char err[256];
        PQcancel(c, err, sizeof err);
      });
  }
  ~CancelOnStop() {
    if (!cancel_) return;
    call_->RemoveStopper(id_);
    PQfreeCancel(cancel_);
  }
  CancelOnStop(const CancelOnStop&) = delete;
  CancelOnStop& operator=(const CancelOnStop&) = delete;

 private:
  ServerCall* call_;
  PGcancel* cancel_;
  int id_ = 0;
};

// Stops a COPY whose reader threw: cancels the query and reads what was already
// on its way, so that the connection can run the next statement.
void AbandonCopy(PgConnection& conn) {
  if (PGcancel* cancel = PQgetCancel(conn.get())) {
    char err[256];
    PQcancel(cancel, err, sizeof err);
    PQfreeCancel(cancel);
  }
  char* buf = nullptr;
  while (PQgetCopyData(conn.get(), &buf, 0) > 0)
    PQfreemem(buf);
  for (PGresult* more; (more = PQgetResult(conn.get())) != nullptr;)
    PQclear(more);
}

template <typename Sink>
void Copy(PgConnection& conn, const std::string& statement, CopyReader<Sink>& reader) {
  PgResult start(PQexec(conn.get(), statement.c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT)
    throw conn.ErrorOf(start.get(), "reading the record source");
  char* buf = nullptr;
  int n;
  try {
    while ((n = PQgetCopyData(conn.get(), &buf, 0)) > 0) {
      std::unique_ptr<char, decltype(&PQfreemem)> hold(buf, &PQfreemem);
      reader.Feed(buf, static_cast<std::size_t>(n));
    }
  } catch (...) {
    AbandonCopy(conn);
    throw;
  }
  PgResult end(PQgetResult(conn.get()));
  for (PGresult* more; (more = PQgetResult(conn.get())) != nullptr;)
    PQclear(more);
  if (n == -2 || PQresultStatus(end.get()) != PGRES_COMMAND_OK)
    throw conn.ErrorOf(end.get(), "reading the record source");
  if (!reader.Finished())
    throw ostrel::Error(ostrel::kErrProtocol, "PostgreSQL ended the rows early.");
}

// The COPY data of one part, received on a helper connection and handed over in
// the order it came, in blocks of whole rows: a row is one small message, and
// handing each over on its own would cost a lock, a wake-up and a free in another
// thread per row.
class PartFeed {
 public:
  static constexpr std::size_t kBlock = 64u << 10;

  void Started() {
    std::lock_guard<std::mutex> lock(m_);
    started_ = true;
  }
  // Waits while the part holds kMaxBuffered bytes not yet decoded, so that a slow
  // reader (say, a client of ostrel-server) holds the server back instead of the
  // rows piling up in memory; gives up waiting once `stop` is set.
  void Push(std::string block, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(m_);
    while (buffered_ >= kMaxBuffered && !stop)
      room_.wait_for(lock, std::chrono::milliseconds(50));
    buffered_ += block.size();
    blocks_.push_back(std::move(block));
    ready_.notify_one();
  }
  void Finish(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    error_ = error;
    ready_.notify_one();
  }
  // Feeds every block to `reader` as it arrives. Returns false when the helper
  // could not start its COPY (say, no connection was free), so the part is still
  // to be copied; rethrows the helper's error once its COPY had started.
  template <typename Reader>
  bool Drain(Reader& reader) {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_);
      ready_.wait(lock, [&] { return done_ || !blocks_.empty(); });
      if (blocks_.empty()) break;
      std::string block = std::move(blocks_.front());
      blocks_.pop_front();
      buffered_ -= block.size();
      room_.notify_one();
      lock.unlock();
      reader.Feed(block.data(), block.size());
    }
    if (error_ && started_) std::rethrow_exception(error_);
    return started_;
  }

 private:
  static constexpr std::size_t kMaxBuffered = 16u << 20;

  std::mutex m_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::string> blocks_;
  std::size_t buffered_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::exception_ptr error_;
};

// Copies one part on a connection of its own, inside a read-only transaction that
// takes `snapshot`, until done or `stop` is set. The main connection already holds
// the table's lock; a helper that would queue for it behind another session's
// stronger lock gives up soon instead (that session waits for the main connection,
// which would wait for the helper), and the main connection copies the part.
void CopyPart(const PgConnection& main, const std::string& snapshot, const std::string& statement,
              PartFeed& feed, const std::atomic<bool>& stop, ServerCall* call) {
  try {
    std::unique_ptr<PgConnection> conn = main.Sibling();
    CancelOnStop cancel(call, conn->get());
    conn->Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "reading the record source");
    conn->Exec("SET TRANSACTION SNAPSHOT '" + snapshot + "'", "reading the record source");
    conn->Exec("SET LOCAL lock_timeout = '200ms'", "reading the record source");
    PgResult start(PQexec(conn->get(), statement.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_OUT)
      throw conn->ErrorOf(start.get(), "reading the record source");
    feed.Started();
    char* buf = nullptr;
    int n = 0;
    std::string block;
    while (!stop && (n = PQgetCopyData(conn->get(), &buf, 0)) > 0) {
      if (block.empty()) block.reserve(PartFeed::kBlock);
      block.append(buf, static_cast<std::size_t>(n));
      PQfreemem(buf);
      if (block.size() >= PartFeed::kBlock) feed.Push(std::exchange(block, {}), stop);
    }
    if (!block.empty()) feed.Push(std::move(block), stop);
    if (!stop) {
      PgResult end(PQgetResult(conn->get()));
      if (n == -2 || PQresultStatus(end.get()) != PGRES_COMMAND_OK)
        throw conn->ErrorOf(end.get(), "reading the record source");
    }
    feed.Finish(nullptr);
  } catch (...) {
    feed.Finish(std::current_exception());
  }
}

// The helper threads of a parallel copy, stopped and joined however the copy ends.
struct Helpers {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  ~Helpers() {
    stop = true;
    for (std::thread& t : threads)
      t.join();
  }
};

// Snapshot ids are made by the server of hex digits and dashes; anything else is refused.
std::string ExportSnapshot(PgConnection& conn) {
  PgResult r = conn.Exec("SELECT pg_export_snapshot()", "reading the record source");
  std::string id = PQgetvalue(r.get(), 0, 0);
  if (id.empty() || id.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
    throw ostrel::Error(ostrel::kErrProtocol,
                        "PostgreSQL sent a snapshot id Ostrel does not understand.");
  return id;
}

// The read-only transaction of a record source, always rolled back: whatever a
// record source's functions did inside it (a large object made, a setting
// changed) goes with it. It is repeatable read, so that its snapshot can be shared
// with the helpers of a parallel copy.
class ReadTransaction {
 public:
  explicit ReadTransaction(PgConnection& conn) : conn_(conn) {
    conn_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "opening the record source");
  }
  ~ReadTransaction() {
    if (!done_) PQclear(PQexec(conn_.get(), "ROLLBACK"));
  }
  void End() {
    done_ = true;
    conn_.Exec("ROLLBACK", "opening the record source");
  }

 private:
  PgConnection& conn_;
  bool done_ = false;
};

// A described record source inside its read-only transaction; the rows are
// copied when read.
class PgCursor : public RowCursor {
 public:
  PgCursor(PgConnection& conn, const std::string& source, bool fetch_metadata)
      : conn_(conn), tx_(conn) {
    const std::string sql = sql::SourceStatement(source);
    d_ = Describe(conn, sql);
    NameOtherTypes(conn, d_);
    read_only_reason_ = fetch_metadata ? Metadata(conn, d_) : WithoutMetadata(d_.columns);
    columns_ = d_.columns;
    plan_ = PlanCopy(conn, source, sql, d_);
    expected_rows_ = plan_.expected_rows;
  }
  void ReadRows(ostrel::Recordset& sink) override {
    ostrel::RecordsetLoader loader(sink);
    Read(loader);
  }
  void ReadRows(wire::RowFrameWriter& sink) override { Read(sink); }

 private:
  template <typename Sink>
  void Read(Sink& sink) {
    CancelOnStop cancel(ServerCall::Current(), conn_.get());
    if (plan_.expected_rows > 0) ReportRows(0, static_cast<std::int64_t>(plan_.expected_rows));
    if (plan_.parts > 1) {
      ReadParts(sink);
    } else {
      CopyReader<Sink> reader(sink, d_);
      Copy(conn_, plan_.statement, reader);
    }
    tx_.End();
  }

  // The first part is copied on this connection while helpers copy the others;
  // each part is decoded in turn, so the rows come in block order.
  template <typename Sink>
  void ReadParts(Sink& sink) {
    const std::string snapshot = ExportSnapshot(conn_);
    std::vector<PartFeed> feeds(static_cast<std::size_t>(plan_.parts - 1));
    Helpers helpers;
    for (int p = 1; p < plan_.parts; ++p)
      helpers.threads.emplace_back(CopyPart, std::cref(conn_), snapshot, PartStatement(plan_, p),
                                   std::ref(feeds[p - 1]), std::cref(helpers.stop),
                                   ServerCall::Current());
    CopyReader<Sink> first(sink, d_);
    Copy(conn_, PartStatement(plan_, 0), first);
    for (int p = 1; p < plan_.parts; ++p) {
      CopyReader<Sink> reader(sink, d_);
      if (!feeds[p - 1].Drain(reader)) Copy(conn_, PartStatement(plan_, p), reader);
      if (!reader.Finished())
        throw ostrel::Error(ostrel::kErrProtocol, "PostgreSQL ended the rows early.");
    }
  }

  PgConnection& conn_;
  ReadTransaction tx_;
  Described d_;
  CopyPlan plan_;
};

}  // namespace

std::unique_ptr<RowCursor> OpenPgCursor(PgConnection& conn, const std::string& source,
                                        bool fetch_metadata) {
  return std::make_unique<PgCursor>(conn, source, fetch_metadata);
}

}  // namespace corvel
