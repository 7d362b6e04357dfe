// Opening a record source on SQLite: the statement is checked to be one read-only
// statement, each column's type comes from its declared type (SQLite's affinity
// rules, plus BOOL, DATE/TIME and DECIMAL/NUMERIC), or from the first row's storage
// class when it has none, and the rows go straight into the typed columns. SQLite
// types each value, so a later row may hold what the column's type cannot: the
// column then widens as it loads (booleans to integers, integers to doubles, or to
// decimals past 2^53, anything to text only where nothing narrower holds it).
//
// How values are carried: INTEGER as kInteger; BOOLEAN as kBoolean (0/1);
// REAL/FLOAT/DOUBLE as kDouble; DECIMAL/NUMERIC as kDecimal; TEXT/CHAR/CLOB as
// kText; BLOB as kBytes; DATE/TIME/DATETIME/TIMESTAMP as kDateTime, read from ISO
// text (or integer seconds since 1970) and written as "YYYY-MM-DD HH:MM:SS[.ffffff]".
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>

#include "corvel/wire.h"
#include "database/metadata.h"
#include "database/sql_session.h"
#include "database/sqlite_error.h"
#include "database/sqlite_provider.h"
#include "database/sqlite_sandbox.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

using ostrel::DataType;

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

bool Has(const std::string& upper, const char* part) {
  return upper.find(part) != std::string::npos;
}

DataType FromStorage(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return DataType::kInteger;
    case SQLITE_FLOAT:
      return DataType::kDouble;
    case SQLITE_BLOB:
      return DataType::kBytes;
    default:
      return DataType::kText;
  }
}

DataType FromDeclared(const char* declared, int first_storage) {
  std::string t = declared ? declared : "";
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
  if (Has(t, "BOOL")) return DataType::kBoolean;
  if (Has(t, "INT")) return DataType::kInteger;
  if (Has(t, "CHAR") || Has(t, "CLOB") || Has(t, "TEXT")) return DataType::kText;
  if (Has(t, "BLOB")) return DataType::kBytes;
  if (Has(t, "REAL") || Has(t, "FLOA") || Has(t, "DOUB")) return DataType::kDouble;
  if (Has(t, "DATE") || Has(t, "TIME")) return DataType::kDateTime;
  if (Has(t, "DEC") || Has(t, "NUM") || Has(t, "MONEY")) return DataType::kDecimal;
  return FromStorage(first_storage);
}

void Prepare(sqlite3* db, const std::string& sql, Statement& out) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &out.st, &tail);
  if (rc != SQLITE_OK) throw SqliteError(db, rc, "opening the record source");
  std::string_view rest(tail ? tail : "");
  bool blank = std::all_of(rest.begin(), rest.end(),
                           [](unsigned char c) { return std::isspace(c) || c == ';'; });
  if (!out.st || !blank || sqlite3_column_count(out.st) == 0)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The record source must be a table name or a single SELECT statement.");
  if (!sqlite3_stmt_readonly(out.st))
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The record source must be a table name or a SELECT: this statement "
                        "would change the database.");
}

// What pragma_table_xinfo says of the columns of one table.
struct TableFacts {
  std::map<std::string, BaseColumn> columns;
  std::vector<std::string> keys;
};

TableFacts ReadTable(sqlite3* db, const char* schema, const char* table) {
  Statement q;
  const char* sql =
      "SELECT name, \"notnull\", dflt_value IS NOT NULL, pk, hidden, upper(type) "
      "FROM pragma_table_xinfo(?1, ?2) ORDER BY pk";
  int rc = sqlite3_prepare_v2(db, sql, -1, &q.st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(q.st, 1, table, -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(q.st, 2, schema, -1, SQLITE_STATIC);
  if (rc != SQLITE_OK) throw SqliteError(db, rc, "reading the table's metadata");
  TableFacts facts;
  bool integer_key = false;
  while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
    BaseColumn c;
    c.column = reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0));
    c.not_null = sqlite3_column_int(q.st, 1) != 0;
    c.generated = sqlite3_column_int(q.st, 2) != 0;
    c.key = sqlite3_column_int(q.st, 3) > 0;
    c.writable = sqlite3_column_int(q.st, 4) < 2;  // 2, 3: generated always
    c.generated = c.generated || !c.writable;
    if (c.key) {
      facts.keys.push_back(c.column);
      integer_key = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(q.st, 5))) ==
                    "INTEGER";
    }
    facts.columns.emplace(c.column, c);
  }
  if (rc != SQLITE_DONE) throw SqliteError(db, rc, "reading the table's metadata");
  // A single INTEGER PRIMARY KEY is the rowid: SQLite fills it in.
  if (facts.keys.size() == 1 && integer_key) facts.columns[facts.keys[0]].generated = true;
  return facts;
}

std::string Metadata(sqlite3* db, sqlite3_stmt* st, std::vector<ostrel::ColumnInfo>& columns) {
  std::vector<BaseColumn> facts(columns.size());
  std::map<std::string, TableFacts> tables;
  TableKeys keys;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const char* table = sqlite3_column_table_name(st, static_cast<int>(i));
    const char* origin = sqlite3_column_origin_name(st, static_cast<int>(i));
    const char* schema = sqlite3_column_database_name(st, static_cast<int>(i));
    if (!table || !origin || !schema) continue;
    sql::TableName name{std::string(schema) == "main" ? "" : schema, table};
    std::string key = TableKeyName(name);
    if (!tables.count(key)) {
      tables[key] = ReadTable(db, schema, table);
      keys[key] = tables[key].keys;
    }
    facts[i] = tables[key].columns[origin];
    facts[i].table = name;
  }
  return ApplyMetadata(columns, facts, keys);
}

std::string ShortestText(double d) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

ostrel::Variant CellValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return ostrel::Variant(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return ostrel::Variant(sqlite3_column_double(st, i));
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      return ostrel::Variant(ostrel::Bytes(p, p + sqlite3_column_bytes(st, i)));
    }
    default:
      return ostrel::Variant(
          std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
  }
}

constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;

bool ExactInDouble(std::int64_t v) {
  return v >= -kExactInDouble && v <= kExactInDouble;
}

// The type a column of `type` needs to hold cell i, of storage class `storage`,
// exactly: `type` itself when it does, else the narrowest wider one (`big_integers`: the column
// holds integers that a double cannot).
DataType Wider(DataType type, int storage, sqlite3_stmt* st, int i, bool big_integers) {
  switch (type) {
    case DataType::kBoolean:
      if (storage == SQLITE_INTEGER) return DataType::kInteger;  // not 0 or 1
      if (storage == SQLITE_FLOAT) return DataType::kDouble;
      break;
    case DataType::kInteger:
      if (storage == SQLITE_FLOAT) return big_integers ? DataType::kDecimal : DataType::kDouble;
      return storage == SQLITE_INTEGER ? type : DataType::kText;
    case DataType::kDouble:
      if (storage == SQLITE_INTEGER)
        return ExactInDouble(sqlite3_column_int64(st, i)) ? type : DataType::kDecimal;
      return storage == SQLITE_FLOAT ? type : DataType::kText;
    default:
      break;
  }
  try {
    (void)ConvertForColumn(CellValue(st, i), type);
    return type;
  } catch (const ostrel::Error&) {
    return DataType::kText;
  }
}

std::vector<ostrel::ColumnInfo> ColumnsOf(sqlite3_stmt* st, bool has_row) {
  std::vector<ostrel::ColumnInfo> cols(static_cast<std::size_t>(sqlite3_column_count(st)));
  for (std::size_t c = 0; c < cols.size(); ++c) {
    int i = static_cast<int>(c);
    const char* declared = sqlite3_column_decltype(st, i);
    cols[c].name = sqlite3_column_name(st, i);
    cols[c].native_type = declared ? declared : "";
    cols[c].type = FromDeclared(declared, has_row ? sqlite3_column_type(st, i) : SQLITE_NULL);
  }
  return cols;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsView(sqlite3* db, const std::string& name) {
  Statement q;
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'view' AND name = ?1",
                              -1, &q.st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(q.st, 1, name.c_str(), -1, SQLITE_STATIC);
  if (rc != SQLITE_OK) throw SqliteError(db, rc, "reading the schema");
  rc = sqlite3_step(q.st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqliteError(db, rc, "reading the schema");
  return rc == SQLITE_ROW;
}

// On a sandboxed connection a change never goes through a view into its tables,
// where the view's conditions would not hold, unless the record source is that
// view itself (and ostrel-server keeps the change inside what it shows).
void RefuseViewWrites(sqlite3* db, const SqliteSandbox& sandbox, const std::string& source,
                      std::vector<ostrel::ColumnInfo>& columns, std::string& reason) {
  const std::string target = sql::IsQuery(source) ? "" : Lower(source);
  std::string refused;
  for (const auto& [through, table] : sandbox.ReadThrough()) {
    if (Lower(through) == target || !IsView(db, through)) continue;
    for (ostrel::ColumnInfo& c : columns) {
      if (Lower(c.base_table) != Lower(table) || !(c.attributes & ostrel::kFieldUpdatable))
        continue;
      c.attributes &= ~ostrel::kFieldUpdatable;
      refused = "it reads table " + table + " through view " + through;
    }
  }
  const bool updatable = std::any_of(columns.begin(), columns.end(), [](const auto& c) {
    return (c.attributes & ostrel::kFieldUpdatable) != 0;
  });
  if (!refused.empty() && !updatable && reason.empty())
    reason = "The recordset cannot be updated: " + refused +
             ", and the data service writes through a view only when the view itself is the "
             "record source.";
}

// The statement of one record source, stepped to its first row on opening.
class SqliteCursor : public RowCursor {
 public:
  SqliteCursor(sqlite3* db, const std::string& source, bool fetch_metadata,
               const SqliteTimeLimit& limit, SqliteSandbox* sandbox)
      : db_(db), limit_(limit), sandbox_(sandbox) {
    try {
      Describe(source, fetch_metadata);
    } catch (const ostrel::Error& e) {
      throw sandbox_ ? sandbox_->Explain(limit_.Explain(e)) : limit_.Explain(e);
    }
  }
  void ReadRows(ostrel::Recordset& sink) override {
    ostrel::RecordsetLoader loader(sink);
    Read(loader);
  }
  void ReadRows(wire::RowFrameWriter& sink) override { Read(sink); }

 private:
  void Describe(const std::string& source, bool fetch_metadata) {
    sqlite3* db = db_;
    if (sandbox_) sandbox_->Begin();
    Prepare(db, sql::SourceStatement(source), q_);
    rc_ = sqlite3_step(q_.st);
    if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE)
      throw SqliteError(db, rc_, "reading the record source");
    columns_ = ColumnsOf(q_.st, rc_ == SQLITE_ROW);
    for (std::size_t c = 0; c < columns_.size(); ++c)
      first_row_nulls_.push_back(rc_ == SQLITE_ROW &&
                                 sqlite3_column_type(q_.st, static_cast<int>(c)) == SQLITE_NULL);
    const SqliteSandbox::Trusted own(sandbox_);
    read_only_reason_ = fetch_metadata ? Metadata(db, q_.st, columns_) : WithoutMetadata(columns_);
    if (sandbox_ && fetch_metadata)
      RefuseViewWrites(db, *sandbox_, source, columns_, read_only_reason_);
  }
  template <typename Sink>
  void Read(Sink& sink) {
    big_integers_.assign(columns_.size(), false);
    untyped_.assign(columns_.size(), false);
    for (std::size_t c = 0; c < columns_.size(); ++c)
      untyped_[c] = columns_[c].native_type.empty() && first_row_nulls_[c];
    RowProgress progress;
    for (std::int64_t row = 1; rc_ == SQLITE_ROW; ++row) {
      AppendRow(sink, row);
      progress.Row();
      rc_ = sqlite3_step(q_.st);
    }
    if (rc_ != SQLITE_DONE)
      throw limit_.Explain(SqliteError(db_, rc_, "reading the record source"));
  }

  // Appends the current row, widening a column whose type cannot hold its cell
  // (SQLite types values, not columns), so that rows already read need no second
  // look at the database.
  //
  // Each cell is fetched once, as a value: its storage class and contents are then
  // read without a further call into the statement. The provider's connections
  // need no mutex (each is used by one thread at a time), so such a value is as
  // safe to read as a protected one.
  template <typename Sink>
  void AppendRow(Sink& sink, std::int64_t row) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      sqlite3_value* cell = sqlite3_column_value(q_.st, static_cast<int>(c));
      const int storage = sqlite3_value_type(cell);
      if (!AppendDirect(sink, c, storage, cell)) {
        AppendConverted(sink, c, storage, cell, row);
      } else if (untyped_[c]) {
        untyped_[c] = storage == SQLITE_NULL;
      }
    }
    sink.EndRow();
  }

  // Appends cell c when its column's type cannot take it as it is: widens the
  // column where a wider type holds it, else converts it. Kept out of the loop
  // above, which runs once per cell.
  template <typename Sink>
  [[gnu::noinline]] void AppendConverted(Sink& sink, std::size_t c, int storage,
                                         sqlite3_value* cell, std::int64_t row) {
    sqlite3_stmt* st = q_.st;
    const int i = static_cast<int>(c);
    DataType& type = columns_[c].type;
    const DataType wider =
        untyped_[c] ? FromStorage(storage) : Wider(type, storage, st, i, big_integers_[c]);
    untyped_[c] = false;
    if (wider != type) {
      sink.WidenColumn(c, wider);
      type = wider;
      if (AppendDirect(sink, c, storage, cell)) return;
    }
    try {
      sink.AppendValue(c, ConvertForColumn(CellValue(st, i), type));
    } catch (const ostrel::Error& e) {
      throw ostrel::Error(e.Number(), "Row " + std::to_string(row) + ", column " +
                                          columns_[c].name + " cannot be read as " +
                                          ostrel::DataTypeName(type) + ": " + e.Description());
    }
  }

  // Appends cell c (`cell`, of storage class `storage`) when the column's type
  // takes it as it is, reading it with its one accessor; false when it needs a
  // conversion through a Variant (or the column must widen first).
  template <typename Sink>
  [[gnu::always_inline]] bool AppendDirect(Sink& sink, std::size_t c, int storage,
                                           sqlite3_value* cell) {
    const DataType type = columns_[c].type;
    switch (storage) {
      case SQLITE_NULL:
        sink.AppendNull(c);
        return true;
      case SQLITE_INTEGER: {
        if (type != DataType::kInteger && type != DataType::kBoolean) return false;
        const std::int64_t v = sqlite3_value_int64(cell);
        if (type == DataType::kInteger) {
          sink.AppendInt64(c, v);
          if (!ExactInDouble(v)) big_integers_[c] = true;
          return true;
        }
        if ((v & ~std::int64_t{1}) != 0) return false;
        sink.AppendBool(c, v != 0);
        return true;
      }
      case SQLITE_FLOAT:
        if (type == DataType::kDouble) {
          sink.AppendDouble(c, sqlite3_value_double(cell));
          return true;
        }
        if (type != DataType::kDecimal) return false;
        sink.AppendDecimal(c, ShortestText(sqlite3_value_double(cell)));
        return true;
      case SQLITE_TEXT:
        if (type != DataType::kText) return false;
        {
          // Text in a UTF-16 database is converted, which can run out of memory.
          const unsigned char* text = sqlite3_value_text(cell);
          if (!text) throw std::bad_alloc();
          sink.AppendText(c, {reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_value_bytes(cell))});
          return true;
        }
      case SQLITE_BLOB:
        if (type != DataType::kBytes) return false;
        sink.AppendBytes(c, static_cast<const std::uint8_t*>(sqlite3_value_blob(cell)),
                         static_cast<std::size_t>(sqlite3_value_bytes(cell)));
        return true;
      default:
        return false;
    }
  }

  sqlite3* db_;
  const SqliteTimeLimit& limit_;
  SqliteSandbox* sandbox_;
  Statement q_;
  int rc_ = SQLITE_DONE;
  std::vector<bool> big_integers_;  // per column: holds an integer beyond 2^53
  // Per column: no declared type and no value yet, so the first value's storage
  // class sets the type.
  std::vector<bool> untyped_;
  std::vector<bool> first_row_nulls_;
};

}  // namespace

std::unique_ptr<RowCursor> OpenSqliteCursor(sqlite3* db, const std::string& source,
                                            bool fetch_metadata, const SqliteTimeLimit& limit,
                                            SqliteSandbox* sandbox) {
  return std::make_unique<SqliteCursor>(db, source, fetch_metadata, limit, sandbox);
}

}  // namespace corvel
