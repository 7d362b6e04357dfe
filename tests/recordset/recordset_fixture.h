// Shared pieces of the recordset tests: a small recordset of people and a listener
// that writes down every notification, and can refuse one reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/recordset.h"
#include "ostrel/recordset_internal.h"

namespace ostrel::test {

// Columns: id (integer key), name (text), score (double). Row i (1-based) holds
// id i, name "n<i>", score i * 1.5.
inline RecordsetPtr MakePeople(int rows, std::string read_only_reason = {}) {
  std::vector<ColumnInfo> cols = {
      {"id", DataType::kInteger, kFieldUpdatable | kFieldKey, "people", "id"},
      {"name", DataType::kText, kFieldUpdatable | kFieldNullable, "people", "name"},
      {"score", DataType::kDouble, kFieldUpdatable | kFieldNullable, "people", "score"},
  };
  auto rs = std::make_shared<Recordset>(cols, std::move(read_only_reason));
  for (int i = 1; i <= rows; ++i) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, i);
    ostrel::RecordsetInternal::AppendText(*rs, 1, "n" + std::to_string(i));
    ostrel::RecordsetInternal::AppendDouble(*rs, 2, i * 1.5);
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

// Records notifications as "will:<reason>", "move:<reason>[!]" ('!' when an error
// came with it), "field:<index>", "record:<reason>".
class Recorder : public RecordsetListener {
 public:
  explicit Recorder(Recordset& rs) : rs_(rs), id_(rs.Advise(this)) {}
  ~Recorder() override { rs_.Unadvise(id_); }

  void WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t& status,
                        Recordset*) override {
    log.push_back("will:" + std::to_string(reason));
    if (reason == refuse) status = adStatusCancel;
  }
  void MoveComplete(EventReasonEnum reason, const Error* error, std::int32_t&,
                    Recordset*) override {
    log.push_back("move:" + std::to_string(reason) + (error ? "!" : ""));
  }
  void FieldChangeComplete(std::size_t field, Recordset*) override {
    log.push_back("field:" + std::to_string(field));
  }
  void RecordChangeComplete(EventReasonEnum reason, Recordset*) override {
    log.push_back("record:" + std::to_string(reason));
  }

  // Returns the log so far and clears it.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  std::int32_t refuse = 0;  // a reason to answer adStatusCancel to

 private:
  Recordset& rs_;
  Recordset::ConnectionId id_;
};

}  // namespace ostrel::test
