// A plain reference model of the recordset (a vector of rows), the operations that
// drive both it and a real ostrel::Recordset, and a generator of random operations.
// The model-based test runs the same sequence on both and compares them after every
// step; a fuzzer can reuse the operations and the model with its own generator.
//
// The model's table has three columns: id (integer), name (text), score (double).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ostrel/recordset.h"
#include "ostrel/recordset_internal.h"

namespace ostrel::test {

enum class OpKind {
  kMoveFirst,
  kMoveLast,
  kMoveNext,
  kMovePrevious,
  kMove,         // Move(n) from the current row
  kSetBookmark,  // to row `id`, which may be deleted or unknown
  kSetValue,     // column `col` = `value`
  kUpdate,
  kCancelUpdate,
  kAddNew,
  kDelete,
  kSendAcknowledged,  // PendingRows then Acknowledge, inserts get id = 1000 + row id
  kSendRefused,       // PendingRows and nothing else
  kUpdateBatch,
  kCancelBatch,
  kAcceptAll,
};

struct Op {
  OpKind kind = OpKind::kMoveFirst;
  std::int64_t n = 0;
  std::uint64_t id = 0;
  std::size_t col = 0;
  Variant value;
  std::int32_t refuse = 0;  // the WillChangeRecord reason a listener refuses, or 0
};

inline std::string Describe(const Op& op) {
  static const char* kNames[] = {"MoveFirst",    "MoveLast",    "MoveNext",    "MovePrevious",
                                 "Move",         "setBookmark", "setValue",    "Update",
                                 "CancelUpdate", "AddNew",      "Delete",      "SendAck",
                                 "SendRefused",  "UpdateBatch", "CancelBatch", "AcceptAll"};
  std::string s = kNames[static_cast<int>(op.kind)];
  if (op.kind == OpKind::kMove) s += "(" + std::to_string(op.n) + ")";
  if (op.kind == OpKind::kSetBookmark) s += "(" + std::to_string(op.id) + ")";
  if (op.kind == OpKind::kSetValue)
    s += "(" + std::to_string(op.col) + ", " + op.value.ToText() + ")";
  if (op.refuse) s += " refusing " + std::to_string(op.refuse);
  return s;
}

inline std::vector<ColumnInfo> ModelColumns() {
  std::vector<ColumnInfo> cols(3);
  cols[0].name = "id";
  cols[0].type = DataType::kInteger;
  cols[1].name = "name";
  cols[1].type = DataType::kText;
  cols[2].name = "score";
  cols[2].type = DataType::kDouble;
  for (ColumnInfo& c : cols)
    c.attributes = kFieldUpdatable | kFieldNullable;
  return cols;
}

inline std::vector<Variant> LoadedRow(int i) {
  return {Variant(i), Variant("r" + std::to_string(i % 3)), Variant(i * 0.5)};
}

// The recordset under test with `rows` loaded rows, marshalling modified rows only.
inline RecordsetPtr MakeModelRecordset(int rows) {
  auto rs = std::make_shared<Recordset>(ModelColumns());
  for (int i = 1; i <= rows; ++i) {
    const std::vector<Variant> v = LoadedRow(i);
    for (std::size_t c = 0; c < v.size(); ++c)
      ostrel::RecordsetInternal::AppendValue(*rs, c, v[c]);
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  rs->setMarshalOptions(adMarshalModifiedOnly);
  return rs;
}

// The reference: rows in id order, each with its committed values, its baseline
// (none for a row the server never took) and a deleted mark.
class Model {
 public:
  struct Row {
    std::uint64_t id;
    std::vector<Variant> values;
    std::optional<std::vector<Variant>> baseline;
    bool deleted = false;
  };
  enum class Where { kBof, kRow, kEof };

  explicit Model(int rows) {
    for (int i = 1; i <= rows; ++i)
      rows_.push_back({next_id_++, LoadedRow(i), LoadedRow(i)});
    if (rows > 0) cur_ = 1, where_ = Where::kRow;
  }

  // --- What the test compares
  std::vector<std::uint64_t> VisibleIds() const {
    std::vector<std::uint64_t> ids;
    for (const Row& r : rows_)
      if (!r.deleted) ids.push_back(r.id);
    return ids;
  }
  bool Bof() const { return where_ == Where::kBof || VisibleIds().empty(); }
  bool Eof() const { return where_ == Where::kEof || VisibleIds().empty(); }
  bool OnRow() const { return where_ == Where::kRow && !VisibleIds().empty(); }
  std::uint64_t CurrentId() const { return cur_; }
  std::int32_t EditMode() const { return edit_mode_; }
  bool HeldBack() const { return edit_mode_ != adEditNone && held_; }
  bool Editing(const Row& r) const { return edit_mode_ != adEditNone && OnRow() && r.id == cur_; }
  std::vector<Variant> Effective(const Row& r) const { return Editing(r) ? edit_ : r.values; }
  // What the sending side is given: a row being added, or an edit whose completion
  // was refused, stays back until completed.
  bool HeldAdd(const Row& r) const { return Editing(r) && held_ && edit_mode_ == adEditAdd; }
  std::vector<Variant> Sent(const Row& r) const { return Editing(r) && !held_ ? edit_ : r.values; }
  const Row& RowOf(std::uint64_t id) const { return *Find(id); }
  // Pending rows as the sending side must see them: (id, op, values).
  std::vector<PendingRow> Pending() const {
    std::vector<PendingRow> out;
    for (const Row& r : rows_) {
      if (HeldAdd(r)) continue;
      PendingRow p;
      p.row_id = r.id;
      p.values = Sent(r);
      if (!r.baseline)
        p.op = RowOp::kInsert;
      else if (r.deleted)
        p.op = RowOp::kDelete, p.values = r.values;
      else if (p.values != *r.baseline)
        p.op = RowOp::kUpdate;
      else
        continue;
      out.push_back(std::move(p));
    }
    return out;
  }

  // --- Operations; each returns the error number the recordset must throw, or 0.
  std::int32_t Apply(const Op& op) {
    refuse_ = op.refuse;
    switch (op.kind) {
      case OpKind::kMoveFirst:
        return MoveTo(Count() ? Ranked(0) : Fail());
      case OpKind::kMoveLast:
        return MoveTo(Count() ? Ranked(Count() - 1) : Fail());
      case OpKind::kMoveNext:
        return MoveTo(Eof() ? Fail() : Ranked(Rank() + 1));
      case OpKind::kMovePrevious:
        return MoveTo(Bof() ? Fail() : Ranked(Rank() - 1));
      case OpKind::kMove:
        return MoveTo(MoveTarget(op.n));
      case OpKind::kSetBookmark:
        return SetBookmark(op.id);
      case OpKind::kSetValue:
        return SetValue(op.col, op.value);
      case OpKind::kUpdate:
      case OpKind::kUpdateBatch:
        return edit_mode_ ? Commit() : 0;
      case OpKind::kCancelUpdate:
        return CancelUpdate();
      case OpKind::kAddNew:
        return AddNew();
      case OpKind::kDelete:
        return Delete();
      case OpKind::kSendAcknowledged:
        return Acknowledge(true), 0;
      case OpKind::kSendRefused:
        return 0;
      case OpKind::kCancelBatch:
        return CancelBatch();
      case OpKind::kAcceptAll:
        return Acknowledge(false), 0;
    }
    return 0;
  }

 private:
  struct Target {
    Where where = Where::kBof;
    std::uint64_t id = 0;
    std::int32_t error = 0;
  };

  std::vector<Row>::iterator Find(std::uint64_t id) {
    return std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; });
  }
  std::vector<Row>::const_iterator Find(std::uint64_t id) const {
    return std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; });
  }
  std::int64_t Count() const { return static_cast<std::int64_t>(VisibleIds().size()); }
  // Rank of the cursor among visible rows: -1 at BOF, Count() at EOF.
  std::int64_t Rank() const {
    if (where_ == Where::kBof) return -1;
    if (where_ == Where::kEof) return Count();
    const auto ids = VisibleIds();
    return std::find(ids.begin(), ids.end(), cur_) - ids.begin();
  }
  Target Ranked(std::int64_t rank) const {
    if (rank < 0) return {Where::kBof};
    if (rank >= Count()) return {Where::kEof};
    return {Where::kRow, VisibleIds()[static_cast<std::size_t>(rank)]};
  }
  static Target Fail(std::int32_t error = kErrNoCurrentRecord) { return {Where::kBof, 0, error}; }
  bool Ask(std::int32_t reason) const { return reason != refuse_; }

  Target MoveTarget(std::int64_t n) const {
    if (Count() == 0) return Fail();
    const std::int64_t base = Rank();
    if ((base < 0 && n <= 0) || (base >= Count() && n >= 0)) return Fail();
    return Ranked(base + n);
  }
  std::int32_t SetBookmark(std::uint64_t id) {
    const auto it = Find(id);
    if (id == 0 || id >= next_id_) return MoveTo(Fail(kErrInvalidArgument));
    if (it == rows_.end() || it->deleted) return MoveTo(Fail());
    return MoveTo({Where::kRow, id});
  }
  // Every move: the target first, then the edit is completed, then the move.
  std::int32_t MoveTo(Target t) {
    if (t.error) return t.error;
    if (edit_mode_ && Commit()) return kErrOperationCancelled;
    where_ = t.where;
    cur_ = t.id;
    return 0;
  }
  std::int32_t Commit() {
    if (!Ask(adRsnUpdate)) return held_ = true, kErrOperationCancelled;
    Find(cur_)->values = edit_;
    edit_mode_ = adEditNone;
    return 0;
  }
  std::int32_t SetValue(std::size_t col, const Variant& v) {
    if (!OnRow()) return kErrNoCurrentRecord;
    if (!edit_mode_) {
      if (!Ask(adRsnFirstChange)) return kErrOperationCancelled;
      edit_ = Find(cur_)->values;
      edit_mode_ = adEditInProgress;
      held_ = false;
    }
    edit_[col] = v;
    return 0;
  }
  std::int32_t AddNew() {
    if (edit_mode_ && Commit()) return kErrOperationCancelled;
    if (!Ask(adRsnAddNew)) return kErrOperationCancelled;
    before_ = {where_, cur_};
    rows_.push_back({next_id_, std::vector<Variant>(3, Variant::MakeNull()), std::nullopt});
    where_ = Where::kRow;
    cur_ = next_id_++;
    edit_ = rows_.back().values;
    edit_mode_ = adEditAdd;
    held_ = true;
    return 0;
  }
  // The row leaves the visible rows; returns where the cursor goes after that.
  Target Remove(std::uint64_t id) {
    const auto ids = VisibleIds();
    const std::size_t at = std::find(ids.begin(), ids.end(), id) - ids.begin();
    const Target after = at + 1 < ids.size() ? Target{Where::kRow, ids[at + 1]}
                         : at > 0            ? Target{Where::kRow, ids[at - 1]}
                                             : Target{Where::kEof};
    const auto it = Find(id);
    if (it->baseline)
      it->deleted = true;
    else
      rows_.erase(it);
    return after;
  }
  std::int32_t CancelUpdate() {
    if (edit_mode_ == adEditInProgress) {
      if (!Ask(adRsnUndoUpdate)) return kErrOperationCancelled;
    } else if (edit_mode_ == adEditAdd) {
      if (!Ask(adRsnUndoAddNew)) return kErrOperationCancelled;
      edit_mode_ = adEditNone;
      const Target after = Remove(cur_);
      const bool back = before_.where != Where::kRow ||
                        (Find(before_.id) != rows_.end() && !Find(before_.id)->deleted);
      const Target to = back && Count() > 0 ? before_ : after;
      where_ = to.where;
      cur_ = to.id;
    }
    edit_mode_ = adEditNone;
    return 0;
  }
  std::int32_t Delete() {
    if (!OnRow()) return kErrNoCurrentRecord;
    if (!Ask(adRsnDelete)) return kErrOperationCancelled;
    edit_mode_ = adEditNone;
    const Target to = Remove(cur_);
    where_ = to.where;
    cur_ = to.id;
    return 0;
  }
  // Rows a batch operation covers: those pending, and the row being edited.
  std::vector<std::uint64_t> BatchRows(bool with_held_add) const {
    std::vector<std::uint64_t> ids;
    for (const Row& r : rows_)
      if ((!r.baseline || r.deleted || r.values != *r.baseline || Editing(r)) &&
          (with_held_add || !HeldAdd(r)))
        ids.push_back(r.id);
    return ids;
  }
  void Acknowledge(bool server_values) {
    for (const PendingRow& p : server_values ? Pending() : std::vector<PendingRow>{})
      Ack(p.row_id, true);
    if (!server_values)
      for (std::uint64_t id : BatchRows(false))
        Ack(id, false);
  }
  void Ack(std::uint64_t id, bool server_values) {
    const auto it = Find(id);
    if (it->deleted) {
      rows_.erase(it);
      return;
    }
    std::vector<Variant> sent = Sent(*it);
    if (server_values && !it->baseline) {
      sent[0] = Variant(static_cast<std::int64_t>(1000 + id));
      if (edit_mode_ && OnRow() && cur_ == id) edit_[0] = sent[0];
    }
    it->values = sent;
    it->baseline = sent;
  }
  // Puts baselines back, drops new rows; a current new row is dropped last so the
  // cursor lands next to it among the rows that remain.
  std::int32_t CancelBatch() {
    const std::vector<std::uint64_t> ids = BatchRows(true);
    if (ids.empty()) return 0;
    if (!Ask(adRsnUndoUpdate)) return kErrOperationCancelled;
    const bool current_new = OnRow() && !Find(cur_)->baseline;
    edit_mode_ = adEditNone;
    for (std::uint64_t id : ids) {
      const auto it = Find(id);
      if (it->baseline) {
        it->deleted = false;
        it->values = *it->baseline;
      } else if (!current_new || id != cur_) {
        rows_.erase(it);
      }
    }
    if (current_new) {
      const Target to = Remove(cur_);
      where_ = to.where;
      cur_ = to.id;
    }
    return 0;
  }

  std::vector<Row> rows_;
  std::uint64_t next_id_ = 1;
  Where where_ = Where::kBof;
  std::uint64_t cur_ = 0;
  std::int32_t edit_mode_ = adEditNone;
  std::vector<Variant> edit_;
  bool held_ = false;
  Target before_;
  std::int32_t refuse_ = 0;
};

// Runs `op` on the recordset; returns the error number it threw, or 0.
inline std::int32_t ApplyToRecordset(Recordset& rs, const Op& op) {
  try {
    switch (op.kind) {
      case OpKind::kMoveFirst:
        rs.MoveFirst();
        break;
      case OpKind::kMoveLast:
        rs.MoveLast();
        break;
      case OpKind::kMoveNext:
        rs.MoveNext();
        break;
      case OpKind::kMovePrevious:
        rs.MovePrevious();
        break;
      case OpKind::kMove:
        rs.Move(op.n);
        break;
      case OpKind::kSetBookmark:
        rs.setBookmark(Bookmark(op.id));
        break;
      case OpKind::kSetValue:
        rs.setValue(op.col, op.value);
        break;
      case OpKind::kUpdate:
        rs.Update();
        break;
      case OpKind::kCancelUpdate:
        rs.CancelUpdate();
        break;
      case OpKind::kAddNew:
        rs.AddNew();
        break;
      case OpKind::kDelete:
        rs.Delete(adAffectCurrent);
        break;
      case OpKind::kSendAcknowledged: {
        std::vector<RowAck> acks;
        for (const PendingRow& p :
             ostrel::RecordsetInternal::PendingRows(rs, adAffectAllChapters)) {
          RowAck ack;
          ack.row_id = p.row_id;
          if (p.op == RowOp::kInsert) {
            const Variant id(static_cast<std::int64_t>(1000 + p.row_id));
            ack.server_values.emplace_back(0, id);
          }
          acks.push_back(std::move(ack));
        }
        ostrel::RecordsetInternal::Acknowledge(rs, acks);
        break;
      }
      case OpKind::kSendRefused:
        (void)ostrel::RecordsetInternal::PendingRows(rs, adAffectAllChapters);
        break;
      case OpKind::kUpdateBatch:
        rs.UpdateBatch(adAffectAllChapters);
        break;
      case OpKind::kCancelBatch:
        rs.CancelBatch(adAffectAll);
        break;
      case OpKind::kAcceptAll:
        rs.AcceptAllChanges();
        break;
    }
  } catch (const Error& e) {
    return e.Number();
  }
  return 0;
}

// A listener that refuses one reason, set per operation.
class Refuser : public RecordsetListener {
 public:
  void WillChangeRecord(EventReasonEnum reason, std::int32_t, std::int32_t& status,
                        Recordset*) override {
    if (reason == refuse) status = adStatusCancel;
  }
  std::int32_t refuse = 0;
};

// A random operation; values come from small pools so that edits often write a
// row's baseline back. Refusals come with about one operation in eight.
template <class Rng>
Op RandomOp(Rng& rng, std::uint64_t max_id) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Op op;
  static constexpr int kWeights[] = {3, 3, 8, 6, 3, 3, 14, 4, 3, 4, 3, 3, 2, 2, 1, 1};
  int total = 0;
  for (int w : kWeights)
    total += w;
  int roll = pick(total), kind = 0;
  while (roll >= kWeights[kind])
    roll -= kWeights[kind++];
  op.kind = static_cast<OpKind>(kind);
  op.n = pick(5) - 2;
  op.id = static_cast<std::uint64_t>(pick(static_cast<int>(max_id) + 2));
  op.col = static_cast<std::size_t>(pick(3));
  if (op.col == 0) op.value = pick(4) == 0 ? Variant::MakeNull() : Variant(pick(6));
  if (op.col == 1)
    op.value = pick(4) == 0 ? Variant::MakeNull() : Variant("r" + std::to_string(pick(3)));
  if (op.col == 2) op.value = Variant(pick(6) * 0.5);
  static constexpr std::int32_t kReasons[] = {adRsnAddNew,     adRsnDelete,     adRsnUpdate,
                                              adRsnUndoUpdate, adRsnUndoAddNew, adRsnFirstChange};
  if (pick(8) == 0) op.refuse = kReasons[pick(6)];
  return op;
}

}  // namespace ostrel::test
