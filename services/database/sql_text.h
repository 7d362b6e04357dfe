// SQL text shared by the SQLite and PostgreSQL providers: identifier quoting, telling
// a table name from a query, and the shapes of the statements that send changes.
// Values never go into this text: every value is a parameter, and each dialect says
// how a parameter and a NULL-safe comparison are spelt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/recordset.h"

namespace corvel::sql {

// "name" with embedded double quotes doubled. Throws ostrel::Error for an empty
// name or one holding a NUL character.
std::string QuoteIdentifier(std::string_view name);

struct TableName {
  std::string schema;  // empty: the connection's default
  std::string table;
  friend bool operator==(const TableName&, const TableName&) = default;
};
std::string Quote(const TableName& name);

// `prefix` followed by the decimal digits of n ("$3", "ostrel_12").
std::string Numbered(std::string_view prefix, std::size_t n);

// True when `source` is a query (its first word is SELECT, WITH or VALUES), false
// when it names a table.
bool IsQuery(std::string_view source);
// The statement that opens `source`: the query without the blanks, semicolons and
// comments after its last token, or SELECT * FROM the quoted table name. Throws for
// an empty source.
std::string SourceStatement(std::string_view source);

class Dialect {
 public:
  virtual ~Dialect() = default;
  // Placeholder of the n-th parameter (1-based).
  virtual std::string Param(std::size_t n) const = 0;
  // A condition true when column `quoted` (described by `column`) holds the value of
  // parameter n, NULL matching NULL.
  virtual std::string NullSafeEquals(const std::string& quoted, std::size_t n,
                                     const ostrel::ColumnInfo& column) const = 0;
};

using Columns = std::vector<const ostrel::ColumnInfo*>;

// Parameters in order: the values of `set`.
std::string InsertStatement(const Dialect& d, const TableName& table, const Columns& set,
                            const Columns& returning);
// Parameters in order: the new values of `set`, the keys, the baselines of `checked`.
std::string UpdateStatement(const Dialect& d, const TableName& table, const Columns& set,
                            const Columns& keys, const Columns& checked);
// Parameters in order: the keys, the baselines of `checked`.
std::string DeleteStatement(const Dialect& d, const TableName& table, const Columns& keys,
                            const Columns& checked);
// Parameters in order: the keys.
std::string SelectByKeyStatement(const Dialect& d, const TableName& table, const Columns& columns,
                                 const Columns& keys);

}  // namespace corvel::sql
