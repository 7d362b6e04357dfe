// Field metadata shared by the providers: from what the database says about each
// result column (its base table and column, key, generated and writable flags),
// fills the recordset's ColumnInfo and decides whether, and for which table, the
// recordset can be updated.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvel/provider.h"
#include "database/sql_text.h"
#include "ostrel/recordset.h"

namespace corvel {

// What the database says of one result column. `table.table` is empty for a column
// that is not read straight from a table (an expression, a literal).
struct BaseColumn {
  sql::TableName table;
  std::string column;
  bool key = false;  // part of the table's primary key
  bool not_null = false;
  bool generated = false;  // the database fills it (identity, default, computed)
  bool writable = true;    // false for computed columns and identities always generated
};

// The primary key columns of each base table, in key order; a table without a
// primary key maps to an empty list.
using TableKeys = std::map<std::string, std::vector<std::string>>;
std::string TableKeyName(const sql::TableName& table);

// Fills base_schema, base_table, base_column and attributes of `columns` from
// `facts` (one per column). Marks the columns of one base table updatable when that
// table's whole primary key is in the select list; returns "" then, otherwise the
// reason why the recordset is read-only.
std::string ApplyMetadata(std::vector<ostrel::ColumnInfo>& columns,
                          const std::vector<BaseColumn>& facts, const TableKeys& keys);

// For a recordset opened without field metadata: marks every column as not
// updatable and returns the read-only reason.
std::string WithoutMetadata(std::vector<ostrel::ColumnInfo>& columns);

// The table that changes of a recordset go to, from its columns' metadata.
struct TablePlan {
  sql::TableName table;
  std::vector<std::size_t> keys;    // columns forming the primary key
  std::vector<std::size_t> mapped;  // every column read from that table, keys included
};
// Throws ostrel::Error(kErrNotUpdatable) when no column of `from` is updatable.
TablePlan PlanFor(const RowSource& from);

}  // namespace corvel
