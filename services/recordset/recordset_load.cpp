// Recordset: construction, loading by providers, schema, and the Fields/Field
// handles. Loading appends straight into the typed column stores.
#include <string>

#include "ostrel/recordset.h"
#include "ostrel/text.h"
#include "recordset_state.h"

namespace ostrel {

// Builds the rows column by column and then hands them over to navigation and editing. The
// constructor makes one store per column, at the same index. A provider appends one value to each
// store, calls EndRow to count the row, and calls FinishLoad once at the end. The length of flags_
// is the number of ended rows, and the stores are checked against it. The Field handles keep only
// a recordset pointer and an index, so they read current data and must not outlive the recordset.
Recordset::Recordset(std::vector<ColumnInfo> columns, std::string read_only_reason)
    : state_(std::make_unique<State>()) {
  state_->columns = std::move(columns);
  state_->read_only_reason = std::move(read_only_reason);
  store_.reserve(state_->columns.size());
  for (const ColumnInfo& c : state_->columns) {
    if (c.type == DataType::kEmpty || c.type == DataType::kNull)
      throw Error(kErrInvalidArgument, "Column \"" + c.name +
                                           "\" has no value type: give it a type other than "
                                           "empty or null.");
    store_.emplace_back(c.type);
  }
}

// Defined here because unique_ptr needs the full definition of State to delete it.
Recordset::~Recordset() = default;

void Recordset::NoSuchColumn(std::size_t col) const {
  throw Error(kErrItemNotFound, "There is no field number " + std::to_string(col) +
                                    "; the recordset has " +
                                    std::to_string(state_->columns.size()) + " fields.");
}

// Loading builds the rows a provider read; once FinishLoad has stood the recordset
// on its first row (or a row was added or edited) the rows belong to the user, and a
// row appended then would be taken as an unchanged row the server never sent.
void Recordset::NotLoading() const {
  throw Error(kErrFeatureNotAvailable,
              "Rows can be appended only while the recordset is being loaded, before "
              "FinishLoad() and before any row is added or edited.");
}

void Recordset::Reserve(std::size_t rows) {
  CheckLoading();
  flags_.reserve(rows);
  for (ColumnStore& s : store_)
    s.Reserve(rows);
}

// The text is parsed before anything is appended, so malformed text throws and leaves the column
// as it was.
void Recordset::AppendDecimal(std::size_t col, std::string_view text) {
  AppendValue(col, Variant(Decimal::Parse(text)));
}

void Recordset::AppendValue(std::size_t col, const Variant& v) {
  CheckLoading();
  CheckColumn(col);
  // ConvertForColumn turns empty into null and names the field when a conversion fails. It runs
  // before Append, so a failed value adds nothing.
  store_[col].Append(ConvertForColumn(col, v));
}

// Three routes: nulls need no conversion, a cell that LoadsAs accepts goes into the store as a
// view, and any other takes the slower way through a Variant and ConvertForColumn.
void Recordset::AppendCell(std::size_t col, const CellView& cell) {
  if (cell.type == DataType::kNull) return AppendNull(col);
  if (LoadsAs(col, cell.type)) return store_[col].AppendView(cell);
  AppendValue(col, cell.ToVariant());
}

// Changes a column's type after rows have been read, by copying it into a new store. The rows keep
// their count and order, so the column stays aligned with the others.
void Recordset::WidenColumn(std::size_t col, DataType type) {
  CheckColumn(col);
  const ColumnStore& old = store_[col];
  bool only_nulls = true;
  for (std::size_t row = 0; only_nulls && row < old.Size(); ++row)
    only_nulls = old.IsNull(row);
  // A column without values may take a type that Widens would refuse, since there is nothing to
  // convert. An empty column counts as such.
  if (!Widens(old.Type(), type) && !only_nulls)
    throw Error(kErrInvalidArgument, std::string("Column \"") + state_->columns[col].name +
                                         "\" cannot widen from " + DataTypeName(old.Type()) +
                                         " to " + DataTypeName(type) + ".");
  ColumnStore wider(type);
  wider.Reserve(old.Size());
  for (std::size_t row = 0; row < old.Size(); ++row) {
    const CellView cell = old.View(row);
    if (cell.type == DataType::kNull) {
      wider.AppendNull();
      continue;
    }
    // Booleans widen as the numbers 0 and 1 that a database stores for them.
    const Variant v =
        cell.type == DataType::kBoolean ? Variant(std::int64_t{cell.b ? 1 : 0}) : cell.ToVariant();
    wider.Append(v.ConvertTo(type));
  }
  // Replaced only after every value has converted, so a throw in the loop leaves the old store and
  // type in place. Store and column type must change together because ConvertForColumn converts to
  // the type in columns.
  store_[col] = std::move(wider);
  state_->columns[col].type = type;
}

void Recordset::EndRow() {
  CheckLoading();
  const std::size_t rows = flags_.size();
  for (std::size_t c = 0; c < store_.size(); ++c) {
    // With 4 rows ended, each store must hold 5 values. A store with 4 got none for this row and
    // one with 6 got two, which is the number the message reports.
    if (store_[c].Size() != rows + 1)
      throw Error(kErrInvalidArgument, "Row " + std::to_string(rows + 1) + " got " +
                                           std::to_string(store_[c].Size() - rows) +
                                           " values for column \"" + state_->columns[c].name +
                                           "\": append each column exactly once per row.");
  }
  // Counts the row, with no new or deleted mark. It comes after the checks, so a bad row is not
  // counted.
  flags_.push_back(0);
}

void Recordset::FinishLoad() {
  CheckLoading();
  for (std::size_t c = 0; c < store_.size(); ++c) {
    // Catches values appended after the last EndRow, which belong to no counted row.
    if (store_[c].Size() != flags_.size())
      throw Error(kErrInvalidArgument,
                  "The last row was not ended: call EndRow() before FinishLoad().");
  }
  // Without visible rows there is no rank 0 to stand on, so the default position is used.
  pos_ = RecordCount() > 0 ? PositionAtRank(0) : Position{};
  loaded_ = true;
}

const std::vector<ColumnInfo>& Recordset::Columns() const {
  return state_->columns;
}
const std::string& Recordset::ReadOnlyReason() const {
  return state_->read_only_reason;
}
const std::string& Recordset::Source() const {
  return state_->source;
}
void Recordset::setSource(std::string source) {
  state_->source = std::move(source);
}

std::size_t Fields::Count() const {
  return rs_->Columns().size();
}

Field Fields::Item(std::size_t index) const {
  if (index >= Count())
    throw Error(kErrItemNotFound, "There is no field number " + std::to_string(index) +
                                      "; the recordset has " + std::to_string(Count()) +
                                      " fields.");
  return Field(rs_, index);
}

Field Fields::Item(std::string_view name) const {
  const std::vector<ColumnInfo>& cols = rs_->Columns();
  // Names match without regard to case, and the first match wins when two columns share a name.
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (text::EqualsIgnoreCase(cols[i].name, name)) return Field(rs_, i);
  throw Error(kErrItemNotFound,
              "There is no field named \"" + std::string(name) + "\" in this recordset.");
}

const ColumnInfo& Field::Info() const {
  return rs_->state_->columns[index_];
}
const std::string& Field::Name() const {
  return Info().name;
}
DataType Field::Type() const {
  return Info().type;
}
std::uint32_t Field::Attributes() const {
  return Info().attributes;
}
Variant Field::Value() const {
  return rs_->Value(index_);
}
void Field::setValue(const Variant& value) {
  rs_->setValue(index_, value);
}

Variant Field::UnderlyingValue() const {
  // The row in pos_ means something only when the cursor stands on a row, so this check comes
  // before its use. Value, by contrast, is left to the recordset.
  rs_->CheckCurrent();
  return rs_->Baseline(rs_->pos_.row, index_);
}

Variant Field::OriginalValue() const {
  return UnderlyingValue();
}

}  // namespace ostrel
