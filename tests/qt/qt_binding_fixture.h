// A small in-memory recordset served through a Qt container, for the binding and
// grid tests: columns id (generated key), name, qty, price, born, active, kind; row
// 2 holds NULL in every column but id.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "ostrel/qt/qt_container.h"
#include "ostrel/recordset.h"

namespace ostrel::qt::test {

inline ColumnInfo Column(const char* name, DataType type, std::uint32_t attributes) {
  ColumnInfo info;
  info.name = name;
  info.type = type;
  info.attributes = attributes;
  info.base_table = "items";
  info.base_column = name;
  return info;
}

inline RecordsetPtr MakeItems(int rows) {
  const std::uint32_t edit = kFieldUpdatable | kFieldNullable;
  std::vector<ColumnInfo> cols = {
      Column("id", DataType::kInteger, kFieldUpdatable | kFieldKey | kFieldGenerated),
      Column("name", DataType::kText, edit),
      Column("qty", DataType::kInteger, edit),
      Column("price", DataType::kDouble, edit),
      Column("born", DataType::kDateTime, edit),
      Column("active", DataType::kBoolean, edit),
      Column("kind", DataType::kText, edit),
  };
  auto rs = std::make_shared<Recordset>(cols);
  rs->Reserve(static_cast<std::size_t>(rows));
  for (int i = 1; i <= rows; ++i) {
    rs->AppendInt64(0, i);
    if (i == 2) {
      for (std::size_t c = 1; c < cols.size(); ++c)
        rs->AppendNull(c);
    } else {
      rs->AppendText(1, "item " + std::to_string(i));
      rs->AppendInt64(2, i * 10);
      rs->AppendDouble(3, i * 1.25);
      rs->AppendDateTime(4, DateTime::FromCivil(2020, 1, i % 28 + 1, 12, 30));
      rs->AppendBool(5, i % 2 == 1);
      rs->AppendText(6, i % 2 ? "odd" : "even");
    }
    rs->EndRow();
  }
  rs->FinishLoad();
  return rs;
}

// Serves one recordset as the default data member and counts the requests.
class FixedSource : public platform::DataSource {
 public:
  explicit FixedSource(RecordsetPtr rs) : rs_(std::move(rs)) {}
  void GetDataMember(std::string& member, RecordsetPtr& data) override {
    ++requests;
    if (member.empty()) data = rs_;
  }
  void setRecordset(RecordsetPtr rs) { rs_ = std::move(rs); }
  int requests = 0;

 private:
  RecordsetPtr rs_;
};

}  // namespace ostrel::qt::test
