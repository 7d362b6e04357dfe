// Fuzz target for the recordset: the input is read as a sequence of operations
// (moves, bookmarks, edits, AddNew, Delete, sends the server acknowledges or refuses,
// batch cancels, refusals by a listener) that runs on a real Recordset and on the
// plain reference model of the recordset tests. After every step both must agree on
// the error, the position, every visible value and the pending set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ostrel/recordset.h"
#include "ostrel/recordset_internal.h"
#include "recordset_model.h"

namespace {

using ostrel::Variant;
using ostrel::test::Model;
using ostrel::test::Op;
using ostrel::test::OpKind;

// Hands out the input's bytes; zeros once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Variant ValueFor(std::size_t col, std::uint8_t b) {
  if (b % 5 == 0 && col != 2) return Variant::MakeNull();
  if (col == 0) return Variant(static_cast<int>(b % 7));
  if (col == 1) return Variant("r" + std::to_string(b % 4));
  return Variant((b % 6) * 0.5);
}

Op NextOp(Bytes& in) {
  static constexpr std::int32_t kReasons[] = {ostrel::adRsnAddNew,     ostrel::adRsnDelete,
                                              ostrel::adRsnUpdate,     ostrel::adRsnUndoUpdate,
                                              ostrel::adRsnUndoAddNew, ostrel::adRsnFirstChange};
  Op op;
  const std::uint8_t head = in.Next();
  op.kind = static_cast<OpKind>(head % 16);
  if (head & 0x80) op.refuse = kReasons[in.Next() % 6];
  if (op.kind == OpKind::kMove) op.n = static_cast<std::int8_t>(in.Next()) % 6;
  if (op.kind == OpKind::kSetBookmark) op.id = in.Next() % 24;
  if (op.kind == OpKind::kSetValue) {
    op.col = in.Next() % 3;
    op.value = ValueFor(op.col, in.Next());
  }
  return op;
}

void CheckSame(ostrel::Recordset& rs, const Model& m) {
  using ostrel::fuzz::Check;
  const std::vector<std::uint64_t> ids = m.VisibleIds();
  Check(rs.Bof() == m.Bof() && rs.Eof() == m.Eof(), "BOF/EOF as the model");
  Check(rs.RecordCount() == static_cast<std::int64_t>(ids.size()), "RecordCount as the model");
  Check(rs.EditMode() == m.EditMode(), "EditMode as the model");
  if (m.OnRow()) Check(rs.Bookmark().Id() == m.CurrentId(), "current row as the model");
  for (std::size_t p = 0; p < ids.size(); ++p) {
    const auto pos = static_cast<std::int64_t>(p);
    Check(rs.BookmarkAt(pos).Id() == ids[p], "row order as the model");
    const std::vector<Variant> want = m.Effective(m.RowOf(ids[p]));
    for (std::size_t c = 0; c < want.size(); ++c)
      Check(rs.ValueAt(pos, c) == want[c], "values as the model");
  }
  const std::vector<ostrel::PendingRow> got =
      ostrel::RecordsetInternal::PendingRows(rs, ostrel::adAffectAll);
  const std::vector<ostrel::PendingRow> want = m.Pending();
  Check(got.size() == want.size() && rs.PendingCount() == want.size(), "pending count");
  for (std::size_t i = 0; i < got.size(); ++i)
    Check(got[i].row_id == want[i].row_id && got[i].op == want[i].op &&
              got[i].values == want[i].values,
          "pending rows as the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // long sequences add time, not paths
  Bytes in(data, size);
  const int rows = in.Next() % 7;
  ostrel::RecordsetPtr rs = ostrel::test::MakeModelRecordset(rows);
  Model model(rows);
  ostrel::test::Refuser refuser;
  rs->Advise(&refuser);
  while (!in.Done()) {
    const Op op = NextOp(in);
    refuser.refuse = op.refuse;
    const std::int32_t got = ostrel::test::ApplyToRecordset(*rs, op);
    ostrel::fuzz::Check(got == model.Apply(op), "the same error as the model");
    CheckSame(*rs, model);
  }
  return 0;
}
