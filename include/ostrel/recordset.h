// ostrel::Recordset: the client-side recordset that the bar navigates, bound editors
// edit and corvel::Database loads and sends. Its interface follows the ADO 2.0
// Recordset where the component relies on it; everything else is Ostrel's own.
//
// Ownership: recordsets are shared, held by std::shared_ptr (RecordsetPtr); "no
// object" is a null pointer. A recordset is used from one thread at a time.
//
// Rows and bookmarks: loaded rows get ids 1..N in load order and each AddNew the
// next id (see bookmark.h). Navigation skips deleted rows. Empty recordset: Bof()
// and Eof() are both true.
//
// Pending state is derived: every row keeps its values and its server baseline
// (what the server last acknowledged; UnderlyingValue reads it). A row is pending
// when it is new, deleted, or differs from its baseline; the current row's edit in
// progress counts as pending for sending once its listeners accepted it, that is
// from an accepted first change on. A row being added is no change yet: it is held
// back (EditHeldBack) until its AddNew is completed, and so is an edit whose
// completion a listener refused, until it is completed or dropped; meanwhile the
// sending side sees the row as last committed.
//
// Notifications (multicast, see RecordsetListener), in this order:
// - The first field write on an existing row sends WillChangeRecord(adRsnFirstChange);
//   further writes to that row send nothing; writes on a row made by AddNew send
//   nothing. Every accepted write then sends FieldChangeComplete.
// - Update, Move(0), moving off the row and the local UpdateBatch complete the edit:
//   WillChangeRecord(adRsnUpdate), then RecordChangeComplete(adRsnUpdate), then (for
//   a move) MoveComplete. AddNew completes a pending edit, sends adRsnAddNew, then
//   makes the new row current (EditMode adEditAdd) and sends MoveComplete(adRsnMove).
// - CancelUpdate drops the edit, sending adRsnUndoUpdate; on an added row it sends
//   adRsnUndoAddNew, the row disappears and the cursor goes back where AddNew
//   started (else as after a delete), then RecordChangeComplete and MoveComplete.
// - Delete(adAffectCurrent) sends adRsnDelete while the row is still current;
//   afterwards the current row is the next remaining row, else the previous one,
//   else BOF/EOF; then RecordChangeComplete(adRsnDelete) and MoveComplete(adRsnMove).
// - CancelBatch sends one WillChangeRecord(adRsnUndoUpdate) for all the rows it
//   reverts, then RecordChangeComplete (and MoveComplete when the current row was a
//   new row and went away).
// - Acknowledge sends RecordChangeComplete(adRsnResynch) when server values changed
//   the current row. PendingRows and Acknowledge send nothing else.
// - A listener that leaves adStatusCancel (4) makes the operation throw
//   Error(kErrOperationCancelled) and changes nothing; listeners after it are not
//   asked.
// - MoveComplete follows every position change and every failed or refused move
//   (MoveFirst..MoveLast, Move, setBookmark, setAbsolutePosition, AddNew): a failed
//   or refused one carries the error and adStatusErrorsOccurred. Navigation
//   reasons: adRsnMoveFirst/Next/Previous/Last, adRsnMove for all other moves.
// Listeners must not throw; an exception from one propagates to the caller.
//
// Misuse throws ostrel::Error: moving past BOF/EOF (MoveFirst and MoveLast on a
// recordset without rows too), reading Bookmark or a field at BOF/EOF or on a
// deleted row, an unknown field name, a value of the wrong type, writing a field
// without kFieldUpdatable or a read-only recordset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/bookmark.h"
#include "ostrel/column_store.h"
#include "ostrel/error.h"
#include "ostrel/variant.h"

namespace ostrel {

class Recordset;
using RecordsetPtr = std::shared_ptr<Recordset>;

enum EditModeEnum : std::int32_t {
  adEditNone = 0,
  adEditInProgress = 1,
  adEditAdd = 2,
  adEditDelete = 4,
};

enum EventStatusEnum : std::int32_t {
  adStatusOK = 1,
  adStatusErrorsOccurred = 2,
  adStatusCantDeny = 3,
  adStatusCancel = 4,
  adStatusUnwantedEvent = 5,
};

enum EventReasonEnum : std::int32_t {
  adRsnAddNew = 1,
  adRsnDelete = 2,
  adRsnUpdate = 3,
  adRsnUndoUpdate = 4,
  adRsnUndoAddNew = 5,
  adRsnUndoDelete = 6,
  adRsnRequery = 7,
  adRsnResynch = 8,
  adRsnClose = 9,
  adRsnMove = 10,
  adRsnFirstChange = 11,
  adRsnMoveFirst = 12,
  adRsnMoveNext = 13,
  adRsnMovePrevious = 14,
  adRsnMoveLast = 15,
};

enum AffectEnum : std::int32_t {
  adAffectCurrent = 1,
  adAffectGroup = 2,
  adAffectAll = 3,
  adAffectAllChapters = 4,
};

enum MarshalOptionsEnum : std::int32_t {
  adMarshalAll = 0,
  adMarshalModifiedOnly = 1,
};

// Per-row status (a subset of ADO's RecordStatusEnum).
enum RecordStatusEnum : std::int32_t {
  adRecOK = 0,
  adRecNew = 1,
  adRecModified = 2,
  adRecDeleted = 4,
  adRecUnmodified = 8,
};

// Start of Move(n, start).
enum BookmarkEnum : std::int32_t {
  adBookmarkCurrent = 0,
  adBookmarkFirst = 1,
  adBookmarkLast = 2,
};

// Field attributes (bit flags).
enum FieldAttribute : std::uint32_t {
  kFieldUpdatable = 1u << 0,
  kFieldKey = 1u << 1,  // part of the base table's primary key
  kFieldNullable = 1u << 2,
  kFieldGenerated = 1u << 3,  // filled by the database (identity, default, computed)
};

// What the provider knows of one column.
struct ColumnInfo {
  std::string name;
  DataType type = DataType::kText;
  std::uint32_t attributes = kFieldUpdatable | kFieldNullable;
  std::string base_table;        // empty when unknown
  std::string base_column;       // empty when unknown
  std::string base_schema = {};  // the base table's schema; empty for the default one
  std::string native_type = {};  // the database's own type name ("INTEGER", "int4", "jsonb")
};

// Whether a user may type a value into this column: it is updatable and is not a
// key the database generates (an identity). A column that merely has a default
// stays editable; computed columns are never updatable.
inline bool IsUserEditable(const ColumnInfo& column) {
  constexpr std::uint32_t kGeneratedKey = kFieldKey | kFieldGenerated;
  return (column.attributes & kFieldUpdatable) &&
         (column.attributes & kGeneratedKey) != kGeneratedKey;
}

// Notifications. A listener is attached with Recordset::Advise and must stay alive
// until Unadvise. Every listener is called in the order it was attached; a
// listener detached during a notification is not called afterwards.
class RecordsetListener {
 public:
  virtual ~RecordsetListener() = default;
  // Before a row changes. adStatus starts at adStatusOK; leaving adStatusCancel
  // refuses the change.
  virtual void WillChangeRecord(EventReasonEnum /*adReason*/, std::int32_t /*cRecords*/,
                                std::int32_t& /*adStatus*/, Recordset* /*pRecordset*/) {}
  // After the position changed, or after a move failed (pError set, adStatus
  // adStatusErrorsOccurred) or was refused.
  virtual void MoveComplete(EventReasonEnum /*adReason*/, const Error* /*pError*/,
                            std::int32_t& /*adStatus*/, Recordset* /*pRecordset*/) {}
  // After a field's value of the current row changed (for bound editors).
  virtual void FieldChangeComplete(std::size_t /*field*/, Recordset* /*pRecordset*/) {}
  // After a row's values changed as a whole (update, undo, delete, an
  // acknowledgement that brought generated values, a batch cancel).
  virtual void RecordChangeComplete(EventReasonEnum /*adReason*/, Recordset* /*pRecordset*/) {}
  // After rows started or stopped being pending (PendingCount, StatusAt): an edit
  // begun, completed or dropped, a row added or deleted, a send the server
  // acknowledged, a batch cancel. Sent last, once the operation is complete.
  virtual void PendingChanged(Recordset* /*pRecordset*/) {}
};

// One field of the current row: a light handle, valid while its recordset lives.
class Field {
 public:
  Field(Recordset* rs, std::size_t index) : rs_(rs), index_(index) {}
  std::size_t Index() const { return index_; }
  const std::string& Name() const;
  DataType Type() const;
  std::uint32_t Attributes() const;
  const ColumnInfo& Info() const;
  // Current value of the current row (its edit included). Throws at BOF/EOF or on
  // a deleted row.
  Variant Value() const;
  // Writes the current row; converts text and numbers to the field's type, throws
  // kErrDataConversion for a value that cannot be converted.
  void setValue(const Variant& value);
  Variant UnderlyingValue() const;  // the server baseline (null for a new row)
  Variant OriginalValue() const;    // the value when loaded or last acknowledged
 private:
  Recordset* rs_;
  std::size_t index_;
};

class Fields {
 public:
  explicit Fields(Recordset* rs) : rs_(rs) {}
  std::size_t Count() const;
  Field Item(std::size_t index) const;      // throws kErrItemNotFound
  Field Item(std::string_view name) const;  // case-insensitive, throws kErrItemNotFound
  Field operator[](std::size_t index) const { return Item(index); }
  Field operator[](std::string_view name) const { return Item(name); }

 private:
  Recordset* rs_;
};

// What the sending side sees of one pending row.
enum class RowOp : std::uint8_t { kUnchanged, kInsert, kUpdate, kDelete };
struct PendingRow {
  std::uint64_t row_id = 0;  // the row's bookmark id
  RowOp op = RowOp::kUnchanged;
  std::vector<Variant> values;    // current values, the edit in progress included
  std::vector<Variant> baseline;  // server baseline; empty for kInsert
  // Per column: values[i] differs from baseline[i]; for kInsert, values[i] is not
  // null (so the columns left unset can take the server's defaults).
  std::vector<bool> changed;
};

// A pending row seen without copies: views of the cells where the recordset keeps
// them (RecordsetInternal::ReadPendingRow) or of a PendingRow's values
// (PendingRowViews::Add), valid until what they show changes.
struct PendingRowView {
  std::uint64_t row_id = 0;
  RowOp op = RowOp::kUnchanged;
  std::span<const CellView> values;
  std::span<const CellView> baseline;     // empty for kInsert
  std::span<const std::uint8_t> changed;  // as PendingRow::changed, 1 for true
  bool Changed(std::size_t col) const { return col < changed.size() && changed[col]; }
  PendingRow Copy() const;  // the row holding its own values
};

// Rows seen as PendingRowViews, kept in flat buffers that are reused once cleared,
// so that reading a chunk of rows again and again allocates nothing per row.
class PendingRowViews {
 public:
  std::size_t Size() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  PendingRowView operator[](std::size_t i) const;
  // Adds a view of `row`, valid while `row` lives unchanged.
  void Add(const PendingRow& row);
  // Adds `row` as it is: its cells view what they viewed before.
  void Add(const PendingRowView& row);
  void Clear();
  // Room for `rows` more rows of `columns` columns, so that adding them moves nothing.
  void Reserve(std::size_t rows, std::size_t columns);

 private:
  friend class Recordset;
  struct Part {  // where one of a row's lists starts in its buffer, and its length
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Entry {
    std::uint64_t row_id;
    RowOp op;
    Part values, baseline, changed;
  };
  std::vector<Entry> rows_;
  std::vector<CellView> cells_;        // per row: its values, then its baseline
  std::vector<std::uint8_t> changed_;  // per row: its flags
};

// A server's acknowledgement of one sent row: the values the server filled in
// (generated keys and defaults), by column index.
struct RowAck {
  std::uint64_t row_id = 0;
  std::vector<std::pair<std::size_t, Variant>> server_values;
};

// The host's API. Providers that load rows and the batch machinery that sends them
// use ostrel/recordset_internal.h.
class Recordset {
 public:
  // A recordset with these columns and no rows. A non-empty `read_only_reason`
  // makes it read-only: writes, AddNew and Delete throw kErrFeatureNotAvailable
  // with that reason as the description.
  explicit Recordset(std::vector<ColumnInfo> columns, std::string read_only_reason = {});
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // --- Schema
  const std::vector<ColumnInfo>& Columns() const;
  const std::string& ReadOnlyReason() const;
  bool IsReadOnly() const { return !ReadOnlyReason().empty(); }
  // The record source this recordset was opened for (set by the provider).
  const std::string& Source() const;
  void setSource(std::string source);

  // --- Fields of the current row
  ostrel::Fields Fields() { return ostrel::Fields(this); }
  Variant Value(std::size_t col) const;  // = Fields()[col].Value()
  // No copy; current row. Inline for the common case: an unchanged row, no edit.
  CellView View(std::size_t col) const {
    if (pos_.where == Where::kRow && edit_mode_ == adEditNone && col < store_.size() &&
        !(flags_[pos_.row] & kRowOverlay))
      return store_[col].View(pos_.row);
    return ViewSlow(col);
  }
  void setValue(std::size_t col, const Variant& value);

  // --- Position
  bool Bof() const { return pos_.where == Where::kBof || flags_.size() == hidden_; }
  bool Eof() const { return pos_.where == Where::kEof || flags_.size() == hidden_; }
  void MoveFirst();
  void MoveLast();
  // At EOF throws kErrNoCurrentRecord (after MoveComplete). Inline for the common
  // case: no edit to complete and the next row is there.
  void MoveNext() {
    if (pos_.where == Where::kRow && edit_mode_ == adEditNone && pos_.row + 1 < flags_.size() &&
        Visible(pos_.row + 1)) {
      ++pos_.row;
      if (!listeners_.empty()) NotifyMoveComplete(adRsnMoveNext, nullptr);
      return;
    }
    MoveNextSlow();
  }
  void MovePrevious();  // at BOF throws kErrNoCurrentRecord (after MoveComplete)
  // Moves n rows from the current row, or from the first or last row, or from the
  // row a bookmark names. Move(0) completes a pending edit and stays.
  void Move(std::int64_t n, BookmarkEnum start = adBookmarkCurrent);
  void Move(std::int64_t n, const ostrel::Bookmark& start);
  ostrel::Bookmark Bookmark() const;            // throws at BOF/EOF
  void setBookmark(const ostrel::Bookmark& b);  // positions on that row; throws if gone
  std::int64_t AbsolutePosition() const;  // 1-based among remaining rows; -2 BOF, -3 EOF, -1 empty
  void setAbsolutePosition(std::int64_t position);
  std::int64_t RecordCount() const;  // rows not deleted

  // --- Rows by position (for grids): 0-based among remaining rows, O(1).
  ostrel::Bookmark BookmarkAt(std::int64_t position) const;
  Variant ValueAt(std::int64_t position, std::size_t col) const;
  // No copy. Inline for the common case: no edit, an unchanged row, and no row
  // hidden or the same row as the last lookup (a grid reads a row's cells in turn).
  CellView ViewAt(std::int64_t position, std::size_t col) const {
    if (edit_mode_ == adEditNone && col < store_.size() && position >= 0 &&
        static_cast<std::uint64_t>(position) < flags_.size() - hidden_) {
      const std::size_t row = hidden_ == 0                 ? static_cast<std::size_t>(position)
                              : position == last_position_ ? last_row_
                                                           : RowAt(position);
      if (!(flags_[row] & kRowOverlay)) return store_[col].View(row);
    }
    return ViewAtSlow(position, col);
  }
  std::int32_t StatusAt(std::int64_t position) const;

  // --- Editing
  std::int32_t EditMode() const;
  // Whether the edit in progress is kept from the sending side (see above).
  bool EditHeldBack() const { return edit_mode_ != adEditNone && edit_held_; }
  std::int32_t Status() const;  // RecordStatusEnum flags of the current row
  void AddNew();
  void Update();
  void CancelUpdate();
  void Delete(AffectEnum affect = adAffectCurrent);  // only adAffectCurrent is supported
  // Completes the edit in progress; what the server acknowledged stops being
  // pending, what it did not stays pending.
  void UpdateBatch(AffectEnum affect = adAffectAll);
  // Throws every pending change away: values back to the baselines, new rows
  // removed, deleted rows back.
  void CancelBatch(AffectEnum affect = adAffectAll);
  // For a recordset with no server behind it: the current values become the
  // baselines, so nothing is pending.
  void AcceptAllChanges();
  std::int32_t MarshalOptions() const;
  void setMarshalOptions(std::int32_t options);
  // Rows pending for sending: new, deleted, or differing from their baselines.
  std::size_t PendingCount() const;

  // --- Notifications
  using ConnectionId = std::uint64_t;
  ConnectionId Advise(RecordsetListener* listener);
  void Unadvise(ConnectionId id);  // an unknown or already detached id is ignored

 private:
  friend class Field;
  friend class RecordsetInternal;  // providers and the batch machinery
  friend class RecordsetLoader;
  friend class RowRevision;  // conflict resolution and pending-change revert (services)
  friend class ShownRows;    // grids: the remaining rows and the deletes not yet sent
  struct Overlay;
  struct State;  // what the inline paths below never touch (recordset_state.h)
  enum RowFlag : std::uint8_t {
    kRowNew = 1,      // no server baseline yet
    kRowDeleted = 2,  // deleted here, not yet acknowledged
    kRowGone = 4,     // removed for good: a dropped new row or an acknowledged delete
    kRowOverlay = 8,  // has an entry in overlay_
  };
  enum class Where : std::uint8_t { kBof, kRow, kEof };
  struct Position {
    Where where = Where::kBof;
    std::size_t row = 0;
  };
  struct Subscription {
    ConnectionId id;
    RecordsetListener* listener;
  };

  CellView ViewSlow(std::size_t col) const;
  CellView ViewAtSlow(std::int64_t position, std::size_t col) const;
  void MoveNextSlow();
  // recordset_load.cpp: loading (RecordsetInternal documents these). A cell of
  // its column's own type goes straight into the store, inline: loading a large
  // recordset makes one such call per cell.
  void CheckColumn(std::size_t col) const {
    if (col >= store_.size()) NoSuchColumn(col);
  }
  void CheckLoading() const {
    if (loaded_) NotLoading();
  }
  [[noreturn]] void NoSuchColumn(std::size_t col) const;
  [[noreturn]] void NotLoading() const;
  bool LoadsAs(std::size_t col, DataType type) const {
    return !loaded_ && col < store_.size() && store_[col].Type() == type;
  }
  void Reserve(std::size_t rows);
  void AppendNull(std::size_t col) {
    CheckLoading();
    CheckColumn(col);
    store_[col].AppendNull();
  }
  void AppendBool(std::size_t col, bool v) {
    if (LoadsAs(col, DataType::kBoolean)) return store_[col].AppendInt(v ? 1 : 0);
    AppendCell(col, CellView{.type = DataType::kBoolean, .b = v});
  }
  void AppendInt64(std::size_t col, std::int64_t v) {
    if (LoadsAs(col, DataType::kInteger)) return store_[col].AppendInt(v);
    AppendCell(col, CellView{.type = DataType::kInteger, .i = v});
  }
  void AppendDouble(std::size_t col, double v) {
    if (LoadsAs(col, DataType::kDouble)) return store_[col].AppendDouble(v);
    AppendCell(col, CellView{.type = DataType::kDouble, .d = v});
  }
  void AppendDecimal(std::size_t col, std::string_view text);
  void AppendText(std::size_t col, std::string_view v) {
    if (LoadsAs(col, DataType::kText)) return store_[col].AppendChars(v.data(), v.size());
    AppendCell(col, CellView{.type = DataType::kText, .s = v});
  }
  void AppendBytes(std::size_t col, const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (LoadsAs(col, DataType::kBytes)) return store_[col].AppendChars(bytes.data(), bytes.size());
    AppendCell(col, CellView{.type = DataType::kBytes, .s = bytes});
  }
  void AppendDateTime(std::size_t col, DateTime v) {
    if (LoadsAs(col, DataType::kDateTime)) return store_[col].AppendInt(v.micros);
    AppendCell(col, CellView{.type = DataType::kDateTime, .i = v.micros});
  }
  void AppendValue(std::size_t col, const Variant& v);
  void AppendCell(std::size_t col, const CellView& cell);
  void WidenColumn(std::size_t col, DataType type);
  void EndRow();
  void FinishLoad();
  // recordset_rows.cpp: values and bookkeeping of rows (row index = bookmark id - 1)
  bool Visible(std::size_t row) const { return !(flags_[row] & (kRowDeleted | kRowGone)); }
  const Overlay* FindOverlay(std::size_t row) const;
  Overlay& OverlayOf(std::size_t row);
  const Variant* OverlayCell(std::size_t row, std::size_t col) const;
  Variant Baseline(std::size_t row, std::size_t col) const;
  Variant Committed(std::size_t row, std::size_t col) const;
  Variant Effective(std::size_t row, std::size_t col) const;
  std::vector<Variant> BaselineRow(std::size_t row) const;
  std::vector<Variant> CommittedRow(std::size_t row) const;
  std::vector<Variant> EffectiveRow(std::size_t row) const;
  CellView EffectiveView(std::size_t row, std::size_t col) const;
  std::int32_t RowStatus(std::size_t row) const;
  bool Editing(std::size_t row) const { return edit_mode_ != adEditNone && row == pos_.row; }
  // Whether `values` are the row's values as loaded; no copies.
  bool SameAsLoaded(std::size_t row, const std::vector<Variant>& values) const;
  void Settle(std::size_t row);
  void Settle(std::size_t row, Overlay* o);  // `o`: the row's overlay entry, null for none
  void Hide(std::size_t row, std::uint8_t flag);
  void Unhide(std::size_t row);
  void SetFlags(std::size_t row, std::uint8_t flags);  // keeps the gone-row index right
  std::size_t Rank(std::size_t row) const;
  std::size_t RowAt(std::int64_t position) const;
  void CheckCurrent() const;
  // recordset_move.cpp
  template <class Target>
  void Navigate(EventReasonEnum reason, Target target);
  Position PositionAtRank(std::int64_t rank) const;
  std::size_t RowOfBookmark(const ostrel::Bookmark& b) const;
  Position AfterRemoval(std::size_t row) const;
  // recordset_edit.cpp
  Variant ConvertForColumn(std::size_t col, const Variant& value) const;
  void CompleteEdit();
  void RemoveRow(std::size_t row);
  void Reposition(Position to, EventReasonEnum record_reason);
  // recordset_send.cpp: the sending side (RecordsetInternal documents these)
  std::vector<PendingRow> PendingRows(std::int32_t affect) const;
  std::vector<std::uint64_t> PendingRowIds(std::int32_t affect) const;
  PendingRow PendingRowOf(std::uint64_t row_id) const;
  bool ReadPendingRow(std::uint64_t row_id, PendingRowViews& out) const;
  void Acknowledge(const std::vector<RowAck>& acks);
  void AcknowledgeRows(std::span<const std::uint64_t> row_ids, const std::vector<RowAck>& acks);
  void AcknowledgeSent(const std::vector<PendingRow>& sent, const std::vector<RowAck>& acks);
  struct PendingSource;
  PendingSource SourceOf(std::size_t row) const;
  PendingRow MakePending(std::size_t row) const;
  bool AcknowledgeRow(std::size_t row,
                      const std::vector<std::pair<std::size_t, Variant>>& server_values);
  bool AcknowledgeSentRow(const PendingRow& sent,
                          const std::vector<std::pair<std::size_t, Variant>>& server_values);
  // Rows that may be pending, in row order; without a held-back row being added
  // unless `with_held_add`.
  std::vector<std::size_t> PendingIndexes(bool with_held_add = false) const;
  bool HeldAdd(std::size_t row) const {
    return edit_mode_ == adEditAdd && edit_held_ && Editing(row);
  }
  std::vector<Variant> SentRow(std::size_t row) const;  // the row as the server is sent it
  // recordset_notify.cpp
  template <class Call>
  void ForEachListener(Call call);
  void WillChange(EventReasonEnum reason, std::int32_t records);
  void NotifyMoveComplete(EventReasonEnum reason, const Error* error);
  void NotifyFieldChange(std::size_t col);
  void NotifyRecordChange(EventReasonEnum reason);
  void NotifyPendingChange();  // when pending_changed_, which it clears

  // Hot state, read by the inline navigation and cell paths above.
  std::vector<ColumnStore> store_;   // baselines as loaded, one store per column
  std::vector<std::uint8_t> flags_;  // RowFlag bits, one byte per row
  std::size_t hidden_ = 0;           // rows deleted or gone
  // The last position RowAt looked up while rows were hidden, and its row.
  mutable std::int64_t last_position_ = -1;
  mutable std::size_t last_row_ = 0;
  std::size_t gone_ = 0;  // rows gone for good (dropped, or deleted and acknowledged)
  Position pos_;
  std::int32_t edit_mode_ = adEditNone;
  bool edit_held_ = false;  // the edit in progress is not pending for sending
  // Loading is over: FinishLoad ran, or a row was added.
  bool loaded_ = false;
  std::vector<Subscription> listeners_;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
