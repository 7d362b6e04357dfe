// The sandbox of a SQLite connection; see sqlite_sandbox.h.
#include "database/sqlite_sandbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace corvel {
namespace {

// Functions a record source may call: SQLite's core, date and time, aggregate,
// window, math and JSON functions and full-text search's matching and ranking.
// Left out: whatever reaches native code with a client's bytes (fts3_tokenizer,
// fts5, load_extension), makes large values for nothing (zeroblob, randomblob), or
// tells of other clients' work or of the build (changes, last_insert_rowid,
// total_changes, sqlite_compileoption_*, sqlite_offset).
constexpr std::string_view kAllowedFunctions[] = {"->",
                                                  "->>",
                                                  "abs",
                                                  "acos",
                                                  "acosh",
                                                  "asin",
                                                  "asinh",
                                                  "atan",
                                                  "atan2",
                                                  "atanh",
                                                  "avg",
                                                  "bm25",
                                                  "ceil",
                                                  "ceiling",
                                                  "char",
                                                  "coalesce",
                                                  "concat",
                                                  "concat_ws",
                                                  "cos",
                                                  "cosh",
                                                  "count",
                                                  "cume_dist",
                                                  "current_date",
                                                  "current_time",
                                                  "current_timestamp",
                                                  "date",
                                                  "datetime",
                                                  "degrees",
                                                  "dense_rank",
                                                  "exp",
                                                  "first_value",
                                                  "floor",
                                                  "format",
                                                  "glob",
                                                  "group_concat",
                                                  "hex",
                                                  "highlight",
                                                  "ifnull",
                                                  "iif",
                                                  "instr",
                                                  "json",
                                                  "json_array",
                                                  "json_array_length",
                                                  "json_extract",
                                                  "json_group_array",
                                                  "json_group_object",
                                                  "json_insert",
                                                  "json_object",
                                                  "json_patch",
                                                  "json_quote",
                                                  "json_remove",
                                                  "json_replace",
                                                  "json_set",
                                                  "json_type",
                                                  "json_valid",
                                                  "julianday",
                                                  "lag",
                                                  "last_value",
                                                  "lead",
                                                  "length",
                                                  "like",
                                                  "likelihood",
                                                  "likely",
                                                  "ln",
                                                  "log",
                                                  "log10",
                                                  "log2",
                                                  "lower",
                                                  "ltrim",
                                                  "match",
                                                  "matchinfo",
                                                  "max",
                                                  "min",
                                                  "mod",
                                                  "nth_value",
                                                  "ntile",
                                                  "nullif",
                                                  "octet_length",
                                                  "offsets",
                                                  "percent_rank",
                                                  "pi",
                                                  "pow",
                                                  "power",
                                                  "printf",
                                                  "quote",
                                                  "radians",
                                                  "random",
                                                  "rank",
                                                  "replace",
                                                  "round",
                                                  "row_number",
                                                  "rtrim",
                                                  "sign",
                                                  "sin",
                                                  "sinh",
                                                  "snippet",
                                                  "soundex",
                                                  "sqlite_source_id",
                                                  "sqlite_version",
                                                  "sqrt",
                                                  "strftime",
                                                  "string_agg",
                                                  "substr",
                                                  "substring",
                                                  "sum",
                                                  "tan",
                                                  "tanh",
                                                  "time",
                                                  "timediff",
                                                  "total",
                                                  "trim",
                                                  "trunc",
                                                  "typeof",
                                                  "unhex",
                                                  "unicode",
                                                  "unixepoch",
                                                  "unlikely",
                                                  "upper"};

// Tables no record source reads: the raw pages and statements of the connection.
constexpr std::string_view kRefusedTables[] = {"sqlite_dbpage", "sqlite_stmt", "dbstat"};

// Null becomes an empty string, since SQLite passes null for the arguments an action does not use.
// SQL names ignore case and the two lists above are in lower case, so a name is lowered before it
// is looked up: "JSON_Extract" is found as "json_extract".
std::string Lower(const char* s) {
  std::string out = s ? s : "";
  // The lambda takes an unsigned char because std::tolower is undefined for the negative values
  // that a plain char may hold for bytes from 0x80 up.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An exact comparison along the list, so the caller passes the name through Lower first. Taking
// the array by reference lets the compiler supply its length, and an entry can be added to either
// list without touching a count.
template <std::size_t N>
bool Listed(const std::string_view (&list)[N], const std::string& name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

std::string ActionName(int action, const char* a1) {
  switch (action) {
    case SQLITE_PRAGMA:
      return "PRAGMA " + Lower(a1);
    // For ATTACH, SQLite passes the file name in `a1`; the phrase leaves it out.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return "ATTACH and DETACH";
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return "transactions";
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // The table keeps the spelling SQLite reports, as this text is for people and is not looked
      // up. The null test is needed because building a std::string from a null pointer is
      // undefined.
      return "changes to table " + std::string(a1 ? a1 : "");
    default:
      return "statements other than SELECT";
  }
}

}  // namespace

// The settings belong to the connection, not to a statement, so they also hold inside a Trusted
// scope, which switches off the authorizer's checks and nothing else.
SqliteSandbox::SqliteSandbox(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  // With the schema untrusted, SQLite refuses functions not marked innocuous when a view, trigger
  // or other schema object calls them, which matters when the database file itself comes from
  // elsewhere.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // 32 << 20 is 33,554,432 bytes. SQLite applies this limit to a whole table row as well as to a
  // single text or blob, so a wide row can meet it with no value near that size.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxSqlBytes);
  // With no attached databases allowed, ATTACH fails even in a Trusted scope, where the authorizer
  // would let it pass.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  // SQLite keeps one authorizer for a connection, so a later call elsewhere would replace this
  // one. It also keeps the `this` pointer, which is why the sandbox must stay at one address.
  sqlite3_set_authorizer(db, &SqliteSandbox::Authorize, this);
}

// Call this before preparing each record source. Deny keeps the first refusal it meets, so without
// the reset Explain would blame a new statement for what an earlier one did. The count of Trusted
// scopes is left alone, as those end by themselves.
void SqliteSandbox::Begin() {
  refused_.clear();
  statement_refused_ = false;
  read_through_.clear();
}

// SQLite reports a refusal as a general authorization error; the reason is what Deny stored. With
// nothing stored, `e` passes through unchanged, so a syntax error keeps its own text. Once
// something is stored it takes the place of `e`, whatever `e` says.
ostrel::Error SqliteSandbox::Explain(const ostrel::Error& e) const {
  if (refused_.empty()) return e;
  // A wrong kind of statement counts as an invalid argument: a DELETE on Orders is answered with
  // "changes to table Orders". A SELECT that uses something refused, such as a function off the
  // list, gets the access error below.
  if (statement_refused_)
    return ostrel::Error(ostrel::kErrInvalidArgument,
                         "The record source must be a table name or a single SELECT statement; "
                         "the data service does not run " +
                             refused_ + " in a record source.");
  return ostrel::Error(ostrel::kErrAccessDenied,
                       "The data service does not run " + refused_ +
                           " in a record source: a record source reads tables and views and "
                           "calls common SQL functions only. Change the record source.");
}

// SQLite calls this while it prepares a statement, not while it steps through the rows, so a
// Trusted scope has to cover the preparation. `trusted_` is a count and not a flag so that scopes
// can nest: the checks resume when the outermost one ends.
int SqliteSandbox::Authorize(void* self, int action, const char* a1, const char* a2, const char*,
                             const char* inner) {
  auto* sandbox = static_cast<SqliteSandbox*>(self);
  return sandbox->trusted_ > 0 ? SQLITE_OK : sandbox->Check(action, a1, a2, inner);
}

// Called several times for one statement, once for each thing it does or uses, and a single
// refusal rejects the whole statement. Actions without a case of their own end in the default and
// are refused, so a newly allowed action needs a case here.
int SqliteSandbox::Check(int action, const char* a1, const char* a2, const char* inner) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    // `a1` is the table and `a2` the column, which is not looked at. `inner` names the view,
    // trigger or common table expression the read comes from, and is null for a read made by the
    // statement's own text.
    case SQLITE_READ:
      if (Listed(kRefusedTables, Lower(a1))) return Deny("reads of " + Lower(a1), false);
      // SQLite reports a read for each column, and the set folds them together: a view Big that
      // takes id and total from Orders leaves the one pair (Big, Orders). The names keep their
      // spelling, so whoever compares them has to allow for case.
      if (inner && a1) read_through_.emplace(inner, a1);
      return SQLITE_OK;
    // For this action the function's name is in `a2`; `a1` is null.
    case SQLITE_FUNCTION:
      if (Listed(kAllowedFunctions, Lower(a2))) return SQLITE_OK;
      return Deny("function " + Lower(a2), false);
    case SQLITE_UPDATE:
      // SQLite's own bookkeeping when a connection first uses a built-in virtual
      // table (json_each): no statement of a client's can write the schema table,
      // which the defensive connection and the read-only check forbid anyway.
      if (Lower(a1) == "sqlite_master" && !inner) return SQLITE_OK;
      return Deny(ActionName(action, a1), action != SQLITE_PRAGMA);
    default:
      return Deny(ActionName(action, a1), action != SQLITE_PRAGMA);
  }
}

int SqliteSandbox::Deny(std::string what, bool statement) {
  // The first refusal is kept, and later ones before the next Begin change nothing, so the text
  // and its flag belong to the same event.
  if (refused_.empty()) {
    refused_ = std::move(what);
    statement_refused_ = statement;
  }
  // SQLITE_DENY makes the preparation fail. SQLITE_IGNORE would let the statement run with nulls
  // in place of the refused columns, and the client would not learn why.
  return SQLITE_DENY;
}

}  // namespace corvel
