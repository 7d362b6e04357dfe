// Deciding updatability from field metadata; see metadata.h.
#include "database/metadata.h"

#include <algorithm>
#include <set>

#include "ostrel/error.h"

namespace corvel {
namespace {

// Decides which base table of a result, if any, can take changes, and marks its columns.
// ApplyMetadata copies the database's facts into the columns, then asks TableProblem about each
// table in turn and settles on the first without a problem. PlanFor later reads those marks back
// to find the table, its key columns and the columns mapped to it, so it depends on ApplyMetadata
// or WithoutMetadata having run on the same columns.
std::string Describe(const sql::TableName& t) {
  return t.schema.empty() ? t.table : t.schema + "." + t.table;
}

// Why the columns of `table` cannot be updated, or "" when they can.
std::string TableProblem(const sql::TableName& table, const std::vector<BaseColumn>& facts,
                         const TableKeys& keys) {
  std::set<std::string> seen;
  for (const BaseColumn& f : facts) {
    if (!(f.table == table)) continue;
    // insert reports false for a name already seen, so selecting one column twice, even under two
    // aliases, rules the table out.
    if (!seen.insert(f.column).second)
      return "column " + f.column + " of table " + Describe(table) +
             " appears more than once in the select list, so a change could not tell which "
             "one it meant";
  }
  auto it = keys.find(TableKeyName(table));
  if (it == keys.end() || it->second.empty())
    return "table " + Describe(table) + " has no primary key; give it one to edit its rows";
  // Every key column must be selected, or a row could not be told from others: with key (a, b) and
  // only a selected, missing becomes "b".
  std::string missing;
  for (const std::string& k : it->second)
    if (!seen.count(k)) missing += (missing.empty() ? "" : ", ") + k;
  if (!missing.empty())
    return "the primary key of table " + Describe(table) + " (" + missing +
           ") is not in the select list; select it to edit the rows";
  return {};
}

// Overwrites attributes as a whole, so kFieldUpdatable can be added only after this has run.
void CopyFacts(ostrel::ColumnInfo& col, const BaseColumn& f) {
  col.base_schema = f.table.schema;
  col.base_table = f.table.table;
  col.base_column = f.column;
  std::uint32_t a = 0;
  if (!f.not_null) a |= ostrel::kFieldNullable;
  if (f.key) a |= ostrel::kFieldKey;
  if (f.generated) a |= ostrel::kFieldGenerated;
  col.attributes = a;
}

}  // namespace

// Maps of TableKeys must be filled under this name, since TableProblem looks tables up by it.
std::string TableKeyName(const sql::TableName& table) {
  return sql::Quote(table);
}

// facts is indexed by column position and must be at least as long as columns.
std::string ApplyMetadata(std::vector<ostrel::ColumnInfo>& columns,
                          const std::vector<BaseColumn>& facts, const TableKeys& keys) {
  std::vector<sql::TableName> tables;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].attributes = ostrel::kFieldNullable;
    if (facts[i].table.table.empty()) continue;
    CopyFacts(columns[i], facts[i]);
    if (std::find(tables.begin(), tables.end(), facts[i].table) == tables.end())
      tables.push_back(facts[i].table);
  }
  if (tables.empty())
    return "The recordset cannot be updated: none of its columns is read straight from a "
           "table.";
  std::string first_problem;
  for (const sql::TableName& t : tables) {
    std::string problem = TableProblem(t, facts, keys);
    // Only one table of a join is made updatable: if the first lacks its key in the select list
    // and the second has it, the second is chosen and the first stays read-only.
    if (problem.empty()) {
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (facts[i].table == t && facts[i].writable)
          columns[i].attributes |= ostrel::kFieldUpdatable;
      return {};
    }
    if (first_problem.empty()) first_problem = problem;
  }
  return "The recordset cannot be updated: " + first_problem + ".";
}

std::string WithoutMetadata(std::vector<ostrel::ColumnInfo>& columns) {
  for (ostrel::ColumnInfo& c : columns)
    c.attributes = ostrel::kFieldNullable;
  return "The recordset was opened without field metadata (FetchMetaData is False), so it is "
         "read-only. Set FetchMetaData to True before opening it to edit its rows.";
}

TablePlan PlanFor(const RowSource& from) {
  if (!from.read_only_reason.empty())
    throw ostrel::Error(ostrel::kErrNotUpdatable, from.read_only_reason);
  const auto& cols = from.columns;
  auto first = std::find_if(cols.begin(), cols.end(), [](const ostrel::ColumnInfo& c) {
    return (c.attributes & ostrel::kFieldUpdatable) != 0;
  });
  // This can happen without a read-only reason, when no column of the chosen table is writable.
  if (first == cols.end())
    throw ostrel::Error(ostrel::kErrNotUpdatable,
                        "The recordset has no column that can be updated.");
  // ApplyMetadata marks columns of one table only, so the first marked column names it for all.
  TablePlan plan{{first->base_schema, first->base_table}, {}, {}};
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].base_table != plan.table.table || cols[i].base_schema != plan.table.schema)
      continue;
    // Positions, not names, are kept, in select-list order; columns that are not updatable are
    // included.
    plan.mapped.push_back(i);
    if (cols[i].attributes & ostrel::kFieldKey) plan.keys.push_back(i);
  }
  return plan;
}

}  // namespace corvel
