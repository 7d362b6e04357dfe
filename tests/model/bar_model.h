// A plain reference model of the bar over one table, for the model-based test of
// the component: rows with what the server has, what the user committed and the
// edit in progress; the host's answers; what each button, bound-editor write,
// timer run and batch call does; and the table the server must hold: every change
// the host accepted and the user saved, applied once, and nothing else.
//
// The table: items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER). The server
// gives a new row the id one above the largest id in the table when it is
// inserted, as SQLite does.
//
// The rules, as the host and the user see them:
// - A change is announced before it is made: the first write of a row and the
//   completion of its edit (a move, Save, Update, AddNew) ask BeforeInsert for a
//   row the server does not have yet, else BeforeUpdate; Delete asks BeforeDelete.
//   4 refuses; 1 lets it go and (for inserts and updates) arms the commit timer;
//   3 and 5 let it go without arming anything. A refused update refuses the row's
//   later changes, unasked, until the next move.
// - What travels to the server is every committed change and the edit in progress
//   of an existing row that was let go; a row being added, or an edit whose
//   completion was refused, waits until it is completed.
// - UpdateTypeCurrent sends at once: Add and Save (when the host let them go),
//   Delete, and the commit timer; UpdateTypeBatch only on UpdateBatch and
//   UpdateBatchConf.
// - A reload inside an event (RefreshData, or a SourceRecordset put of a freshly
//   opened recordset) throws the local state away; the operation that raised the
//   event goes on with the recordset it started on, which no longer counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel::test {

using Values = std::vector<Variant>;  // id, name, qty
using Table = std::map<std::int64_t, Values>;

enum class Button { kFirst, kPrevious, kNext, kLast, kAdd, kDelete, kSave, kUndo };
inline const char* ButtonKey(Button b) {
  static const char* kKeys[] = {"First", "Previous", "Next", "Last",
                                "Add",   "Delete",   "Save", "Undo"};
  return kKeys[static_cast<int>(b)];
}

// What the host does at one event: the status it leaves, and whether it reloads
// first (and how).
struct HostAnswer {
  std::int32_t status = adStatusOK;
  enum Reload { kNone, kRefreshData, kSourceRecordset } reload = kNone;
};

// How the sends of one step fare: taken; failed before reaching the table; failed
// because the server is down (a send with no change does not reach for it); or
// applied by the server with the reply lost (the later sends of the step fail).
enum class Sends { kTaken, kFail, kDown, kLost };

class BarModel {
 public:
  BarModel(Table table, bool current_mode, std::vector<bool> updatable)
      : table_(std::move(table)), current_(current_mode), updatable_(std::move(updatable)) {
    Reload();
  }

  // --- One step: the host's answers in event order and how sends fare.
  void BeginStep(std::deque<HostAnswer> answers, Sends sends) {
    answers_ = std::move(answers);
    sends_ = sends;
    events.clear();
    failed_sends = 0;
  }
  std::vector<std::string> events;  // raised during the step
  int failed_sends = 0;             // during the step

  // --- Actions.
  void Write(std::size_t col, const Variant& v) { WriteField(col, v); }
  void Click(Button b) { (void)Command(b); }

 private:
  bool Command(Button b) {
    switch (b) {
      case Button::kFirst:
        return Navigate([&] { return Visible().empty() ? Where::Fail() : At(Visible().front()); });
      case Button::kPrevious:
        return Navigate([&] { return Step(-1); });
      case Button::kNext:
        return Navigate([&] { return Step(+1); });
      case Button::kLast:
        return Navigate([&] { return Visible().empty() ? Where::Fail() : At(Visible().back()); });
      case Button::kAdd:
        return CommandAdd(), true;
      case Button::kDelete:
        return CommandDelete(), true;
      case Button::kSave:
        return CommandSave(), true;
      case Button::kUndo:
        return CommandUndo(), true;
    }
    return false;
  }

 public:
  void HostUpdateBatch() { UpdateBatch(false); }
  void HostUpdateBatchConf() { Send(); }
  void RunTimers() {
    if (!timer_) return;
    timer_ = false;
    if (!current_) return;
    if (!Send()) return;
    LocalCommit();
  }

  // --- What the test compares.
  const Table& ExpectedTable() const { return table_; }
  bool OnRow() const { return where_.kind == Where::kRow; }
  std::uint64_t Current() const { return where_.id; }
  bool Adding() const { return edit_ && edit_->add; }
  bool OutcomeUnknown() const { return unknown_.has_value(); }
  // Whether the current row is a row the server has, with no edit held back.
  bool OnSettledRow() const { return OnRow() && Find(where_.id)->key && !(edit_ && edit_->held); }
  // First, Previous, Next, Last, Delete as '1' on and '0' off.
  std::string ButtonStates() const {
    const std::vector<std::uint64_t> ids = Visible();
    if (ids.empty() || !OnRow() || m_adding_) return "00000";
    const bool first = ids.front() == where_.id, last = ids.back() == where_.id;
    std::string s;
    s += first ? "00" : "11";
    s += last ? "00" : "11";
    s += Adding() ? '0' : '1';
    return s;
  }
  bool ButtonOn(Button b) const {
    const int i = static_cast<int>(b);
    if (i >= 4 && b != Button::kDelete) return true;  // Add, Save, Undo: never disabled
    return ButtonStates()[b == Button::kDelete ? 4 : i] == '1';
  }
  // The values the grid shows, in order.
  std::vector<Values> Shown() const {
    std::vector<Values> out;
    for (std::uint64_t id : Visible())
      out.push_back(edit_ && OnRow() && id == where_.id ? edit_->values : Find(id)->values);
    return out;
  }

 private:
  struct Row {
    std::uint64_t id;                 // bookmark, in creation order
    std::optional<std::int64_t> key;  // none while the server does not have it
    Values values;                    // committed
    Values baseline;                  // what the server took last; nulls while new
    bool deleted = false;
  };
  struct Edit {
    bool add;
    Values values;
    bool held;  // kept from sending until completed
  };
  struct Where {
    enum Kind { kBof, kRow, kEof, kFail } kind = kBof;
    std::uint64_t id = 0;
    static Where Fail() { return {kFail, 0}; }
  };
  // A batch the server applied whose reply was lost: the rows as sent.
  struct Sent {
    std::uint64_t id;
    Values values;
    bool deleted;
  };

  // --- Rows.
  Row* Find(std::uint64_t id) {
    for (Row& r : rows_)
      if (r.id == id) return &r;
    return nullptr;
  }
  const Row* Find(std::uint64_t id) const { return const_cast<BarModel*>(this)->Find(id); }
  std::vector<std::uint64_t> Visible() const {
    std::vector<std::uint64_t> ids;
    for (const Row& r : rows_)
      if (!r.deleted) ids.push_back(r.id);
    return ids;
  }
  Where At(std::uint64_t id) const { return {Where::kRow, id}; }
  Where Step(int by) const {
    const std::vector<std::uint64_t> ids = Visible();
    if (!OnRow()) return Where::Fail();
    const auto at = std::find(ids.begin(), ids.end(), where_.id) - ids.begin();
    const auto to = at + by;
    if (to < 0) return {Where::kBof, 0};
    if (to >= static_cast<long>(ids.size())) return {Where::kEof, 0};
    return At(ids[static_cast<std::size_t>(to)]);
  }
  bool IsNew(const Row& r) const { return !r.key; }

  void Reload() {
    rows_.clear();
    for (const auto& [key, values] : table_)
      rows_.push_back({next_id_++, key, values, values, false});
    where_ = rows_.empty() ? Where{} : At(rows_.front().id);
    edit_.reset();
    unknown_.reset();  // the reloaded rows show what the server applied
    ++generation_;
  }

  // --- The host.
  HostAnswer NextAnswer() {
    if (answers_.empty()) return {};
    HostAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  // Raises `event` and returns the status the host left; a reload the host makes
  // first happens here.
  std::int32_t Raise(const char* event, std::int32_t status) {
    events.push_back(event);
    const HostAnswer a = NextAnswer();
    if (a.reload != HostAnswer::kNone) {
      Reload();
      if (a.reload == HostAnswer::kRefreshData) refused_ = false;  // the load moves
    }
    return a.status == 0 ? status : a.status;
  }

  // --- The recordset's announcements, as the bar answers them. Each returns
  // whether the change may go ahead.
  bool AnnounceChange() {
    bool ok = true;
    if (suppress_) {
    } else if (refused_) {
      ok = false;
    } else {
      const bool insert = add_seen_ || (edit_ && edit_->add) || IsNew(*Find(where_.id));
      const std::int32_t status = Raise(insert ? "BeforeInsert" : "BeforeUpdate", adStatusOK);
      if (status == adStatusOK) timer_ = true;
      if (status == adStatusCancel && !insert) refused_ = true;
      ok = status != adStatusCancel;
    }
    add_seen_ = false;
    return ok;
  }
  bool AnnounceDelete() {
    bool ok = true;
    if (!suppress_delete_) ok = Raise("BeforeDelete", adStatusOK) != adStatusCancel;
    add_seen_ = false;
    return ok;
  }
  void MoveComplete() { refused_ = false; }

  // --- The recordset's operations; each returns whether it succeeded. One whose
  // announcement made the host reload went on with the old recordset: its effect
  // is gone with it.
  bool WriteField(std::size_t col, const Variant& v) {
    if (!OnRow() || !updatable_[col]) return false;
    const int generation = generation_;
    if (!edit_) {
      if (!AnnounceChange()) return false;
      if (generation != generation_) return true;
      edit_ = Edit{false, Find(where_.id)->values, false};
    }
    edit_->values[col] = v;
    return true;
  }
  bool Complete() {
    if (!edit_) return true;
    const int generation = generation_;
    if (!AnnounceChange()) {
      if (generation == generation_) edit_->held = true;
      return false;
    }
    if (generation != generation_) return true;
    Find(where_.id)->values = edit_->values;
    edit_.reset();
    return true;
  }
  template <class Target>
  bool Navigate(Target target) {
    const Where to = target();
    const int generation = generation_;
    const bool ok = to.kind != Where::kFail && Complete();
    if (generation != generation_) return ok;  // the old recordset moved
    if (ok) where_ = to;
    MoveComplete();
    return ok;
  }
  bool AddNew() {
    const int generation = generation_;
    const bool completed = Complete();
    if (generation != generation_) return completed;  // the old recordset adds
    if (!completed) {
      MoveComplete();
      return false;
    }
    add_seen_ = true;  // adRsnAddNew: no event
    rows_.push_back({next_id_, std::nullopt, Values(3, Variant::MakeNull()),
                     Values(3, Variant::MakeNull()), false});
    before_add_ = where_;
    where_ = At(next_id_++);
    edit_ = Edit{true, rows_.back().values, true};
    MoveComplete();
    return true;
  }
  // The cursor after `id` leaves the visible rows: the next row, else the previous.
  Where AfterRemoval(std::uint64_t id) const {
    const std::vector<std::uint64_t> ids = Visible();
    const auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
    if (at + 1 < static_cast<long>(ids.size())) return At(ids[static_cast<std::size_t>(at + 1)]);
    if (at > 0) return At(ids[static_cast<std::size_t>(at - 1)]);
    return {Where::kEof, 0};
  }
  void Remove(std::uint64_t id) {
    Row* r = Find(id);
    if (IsNew(*r))
      rows_.erase(rows_.begin() + (r - rows_.data()));
    else
      r->deleted = true;
  }
  bool Delete() {
    if (!OnRow()) return false;
    const int generation = generation_;
    if (!AnnounceDelete()) return false;
    if (generation != generation_) return true;
    edit_.reset();
    const Where to = AfterRemoval(where_.id);
    Remove(where_.id);
    where_ = to;
    MoveComplete();
    return true;
  }
  void CancelUpdate() {
    if (!edit_) return;
    add_seen_ = false;  // adRsnUndoUpdate or adRsnUndoAddNew: not watched
    const bool add = edit_->add;
    edit_.reset();
    if (!add) return;
    const std::uint64_t id = where_.id;
    const Where after = AfterRemoval(id);
    Remove(id);
    const bool back =
        before_add_.kind != Where::kRow || (Find(before_add_.id) && !Find(before_add_.id)->deleted);
    where_ = back && !Visible().empty() ? before_add_ : after;
    MoveComplete();
  }

  // --- Sending.
  Values SentValues(const Row& r) const {
    return edit_ && OnRow() && r.id == where_.id && !edit_->held ? edit_->values : r.values;
  }
  bool Send() {
    if ((sends_ == Sends::kDown || sends_ == Sends::kLost) && !AnyChange()) return true;
    if (sends_ == Sends::kFail || sends_ == Sends::kDown) {
      ++failed_sends;
      return false;
    }
    if (sends_ == Sends::kLost) {
      sends_ = Sends::kFail;  // nothing else goes until the outcome is known
      std::vector<Sent> sent;
      for (const Row& r : rows_)
        if (!(edit_ && edit_->add && edit_->held && r.id == where_.id))
          sent.push_back({r.id, SentValues(r), r.deleted});
      ApplyToTable(sent, nullptr);
      unknown_ = std::move(sent);
      ++failed_sends;
      return false;
    }
    if (unknown_) {  // the earlier batch's outcome is learnt first
      std::vector<Sent> earlier = std::move(*unknown_);
      unknown_.reset();
      Acknowledge(earlier, baseline_after_lost_, false);
    }
    std::vector<Sent> sent;
    for (const Row& r : rows_)
      if (!(edit_ && edit_->add && edit_->held && r.id == where_.id))
        sent.push_back({r.id, SentValues(r), r.deleted});
    std::map<std::uint64_t, std::int64_t> keys;
    ApplyToTable(sent, &keys);
    Acknowledge(sent, keys, true);
    return true;
  }
  bool AnyChange() const {
    for (const Row& r : rows_) {
      if (edit_ && edit_->add && edit_->held && r.id == where_.id) continue;
      if (!r.key ? !r.deleted : r.deleted || SentValues(r) != r.baseline) return true;
    }
    return false;
  }
  // Applies the rows that differ from the table; new rows get their keys.
  void ApplyToTable(const std::vector<Sent>& sent, std::map<std::uint64_t, std::int64_t>* keys) {
    std::map<std::uint64_t, std::int64_t> given;
    for (const Sent& s : sent) {
      const Row* r = Find(s.id);
      if (r->key && s.deleted) {
        table_.erase(*r->key);
      } else if (!r->key && !s.deleted) {
        const std::int64_t key = table_.empty() ? 1 : table_.rbegin()->first + 1;
        Values v = s.values;
        v[0] = Variant(key);
        table_[key] = v;
        given[s.id] = key;
      } else if (r->key && table_.count(*r->key)) {
        Values v = s.values;
        v[0] = Variant(*r->key);
        table_[*r->key] = v;
      }
    }
    if (keys)
      *keys = given;
    else
      baseline_after_lost_ = given;
  }
  // The server took `sent`: deleted rows are gone, new rows have their keys, and
  // the values sent are the baselines. Acknowledged at once, they are the
  // committed values too; learnt later, the user's later changes stay.
  void Acknowledge(const std::vector<Sent>& sent, const std::map<std::uint64_t, std::int64_t>& keys,
                   bool at_once) {
    for (const Sent& s : sent) {
      Row* r = Find(s.id);
      if (!r) continue;
      if (s.deleted) {
        if (r->key) rows_.erase(rows_.begin() + (r - rows_.data()));
        continue;
      }
      if (!r->key) r->key = keys.at(s.id);
      const Variant key(*r->key);
      r->baseline = s.values;
      r->baseline[0] = key;
      if (at_once) r->values = r->baseline;
      r->values[0] = key;
      if (edit_ && OnRow() && where_.id == s.id) edit_->values[0] = key;
    }
  }
  void LocalCommit() {
    if (!edit_ || edit_->held) return;
    suppress_ = true;
    Complete();
    suppress_ = false;
  }
  void UpdateBatch(bool vetted) {
    if (vetted && edit_ && edit_->held) {
      suppress_ = true;
      Complete();
      suppress_ = false;
    }
    Send();
    LocalCommit();
  }

  // --- The commands.
  void CommandAdd() {
    const std::int32_t status =
        Raise(edit_ && edit_->add ? "BeforeInsert" : "BeforeUpdate", adStatusOK);
    if (status != adStatusOK) return;
    if (current_) UpdateBatch(true);
    m_adding_ = true;
    AddNew();
  }
  void CommandDelete() {
    Delete();
    if (current_) Send();
  }
  void CommandSave() {
    std::int32_t status = adStatusOK;
    if (OnRow()) status = Raise(edit_ && edit_->add ? "BeforeInsert" : "BeforeUpdate", status);
    if (status == adStatusOK && current_) UpdateBatch(true);
    m_adding_ = false;
    Navigate([&] { return OnRow() ? where_ : Where::Fail(); });
  }
  void CommandUndo() {
    if (Raise("BeforeUndo", 0) == adStatusCancel) return;
    m_adding_ = false;
    if ((edit_ && edit_->add) || (OnRow() && IsNew(*Find(where_.id)))) {  // not on the server
      suppress_ = suppress_delete_ = true;
      Delete();
      suppress_ = suppress_delete_ = false;
      return;
    }
    for (std::size_t col = 0; col < updatable_.size(); ++col) {
      if (!OnRow()) break;
      const Row* r = Find(where_.id);
      WriteField(col, r->baseline[col]);
    }
    CancelUpdate();
  }

  Table table_;
  bool current_;
  std::vector<bool> updatable_;
  std::vector<Row> rows_;
  std::uint64_t next_id_ = 1;
  Where where_;
  Where before_add_;
  std::optional<Edit> edit_;
  int generation_ = 0;
  bool m_adding_ = false;
  bool suppress_ = false;
  bool suppress_delete_ = false;
  bool refused_ = false;
  bool add_seen_ = false;
  bool timer_ = false;
  std::deque<HostAnswer> answers_;
  Sends sends_ = Sends::kTaken;
  std::optional<std::vector<Sent>> unknown_;
  std::map<std::uint64_t, std::int64_t> baseline_after_lost_;
};

}  // namespace ostrel::test
