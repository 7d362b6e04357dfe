// Shared by the journal tests: a temporary folder (temp_dir.h), the columns of the
// test table items(id, name, qty), pending rows made short, and a row comparison
// that prints.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ostrel/change_journal.h"
#include "temp_dir.h"

namespace ostrel::test {

inline std::vector<ColumnInfo> ItemColumns() {
  return {{"id", DataType::kInteger, kFieldKey | kFieldUpdatable, "items", "id"},
          {"name", DataType::kText, kFieldUpdatable | kFieldNullable, "items", "name"},
          {"qty", DataType::kInteger, kFieldUpdatable | kFieldNullable, "items", "qty"}};
}

inline PendingRow Row(std::uint64_t id, RowOp op, std::vector<Variant> values,
                      std::vector<Variant> baseline = {}) {
  PendingRow p{id, op, std::move(values), std::move(baseline), {}};
  for (std::size_t c = 0; c < p.values.size(); ++c)
    p.changed.push_back(op == RowOp::kInsert ? !p.values[c].IsNull()
                                             : !(p.values[c] == p.baseline[c]));
  return p;
}

inline std::string Text(const PendingRow& p) {
  static const char* kOps[] = {"unchanged", "insert", "update", "delete"};
  std::string s = std::to_string(p.row_id) + " " + kOps[static_cast<int>(p.op)] + " [";
  for (const Variant& v : p.values)
    s += (v.IsNull() ? std::string("NULL") : v.ToText()) + ",";
  s += "] from [";
  for (const Variant& v : p.baseline)
    s += (v.IsNull() ? std::string("NULL") : v.ToText()) + ",";
  return s + "]";
}

using RowMap = std::map<std::uint64_t, std::string>;  // row id -> Text(row)

inline RowMap Rows(const std::vector<PendingRow>& rows) {
  RowMap m;
  for (const PendingRow& r : rows)
    m[r.row_id] = Text(r);
  return m;
}

}  // namespace ostrel::test
