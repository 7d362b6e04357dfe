// A small in-memory recordset served through a Qt container, for the binding and
// grid tests: columns id (generated key), name, qty, price, born, active, kind; row
// 2 holds NULL in every column but id.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "ostrel/qt/qt_container.h"
#include "ostrel/recordset.h"
#include "ostrel/recordset_internal.h"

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
  ostrel::RecordsetInternal::Reserve(*rs, static_cast<std::size_t>(rows));
  for (int i = 1; i <= rows; ++i) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, i);
    if (i == 2) {
      for (std::size_t c = 1; c < cols.size(); ++c)
        ostrel::RecordsetInternal::AppendNull(*rs, c);
    } else {
      ostrel::RecordsetInternal::AppendText(*rs, 1, "item " + std::to_string(i));
      ostrel::RecordsetInternal::AppendInt64(*rs, 2, i * 10);
      ostrel::RecordsetInternal::AppendDouble(*rs, 3, i * 1.25);
      ostrel::RecordsetInternal::AppendDateTime(*rs, 4,
                                                DateTime::FromCivil(2020, 1, i % 28 + 1, 12, 30));
      ostrel::RecordsetInternal::AppendBool(*rs, 5, i % 2 == 1);
      ostrel::RecordsetInternal::AppendText(*rs, 6, i % 2 ? "odd" : "even");
    }
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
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
