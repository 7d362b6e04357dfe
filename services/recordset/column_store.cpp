// ColumnStore's out-of-line parts and the CellView conversions.
#include "ostrel/column_store.h"

#include <algorithm>

namespace ostrel {

// Appends cells to a typed column and converts cell views to variants. Append and AppendView pick
// the storage by the type of the value: booleans, integers and times go in as integers, doubles as
// doubles, and decimals, text and bytes as characters. AppendNull goes by the column's own type
// instead, and AddBuffer gives the character storage more pages.
Variant CellView::ToVariant() const {
  switch (type) {
    case DataType::kEmpty:
      return Variant();
    case DataType::kNull:
      return Variant::MakeNull();
    case DataType::kBoolean:
      return Variant(b);
    case DataType::kInteger:
      return Variant(i);
    case DataType::kDouble:
      return Variant(d);
    case DataType::kDecimal:
      return Variant(Decimal{std::string(s)});
    case DataType::kText:
      return Variant(s);
    case DataType::kBytes:
      return Variant(Bytes(s.begin(), s.end()));
    case DataType::kDateTime:
      return Variant(DateTime{i});
  }
  return Variant();
}

// Types are compared first, so an integer 1 and a double 1 differ, while two nulls are equal.
bool operator==(const CellView& a, const CellView& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case DataType::kBoolean:
      return a.b == b.b;
    case DataType::kInteger:
    case DataType::kDateTime:
      return a.i == b.i;
    case DataType::kDouble:
      return a.d == b.d;
    case DataType::kDecimal:
    case DataType::kText:
    case DataType::kBytes:
      return a.s == b.s;
    default:
      return true;
  }
}

void CharArena::AddBuffer(std::size_t at_least) {
  const std::uint64_t pages = (at_least + kPageSize - 1) / kPageSize;
  // Buffers grow with the arena (up to 4 MiB) so that small recordsets stay small.
  const std::uint64_t count =
      std::max<std::uint64_t>(pages, std::min<std::uint64_t>(64, pages_.size() / 4 + 1));
  buffers_.emplace_back(new char[count * kPageSize]);
  // Whatever is left of the previous buffer is skipped, so the next characters start in a buffer
  // that holds at_least bytes in one piece.
  end_ = limit_;
  // limit_ moves on only after the loop, so the pages of one buffer all record the offset at which
  // that buffer starts.
  for (std::uint64_t i = 0; i < count; ++i)
    pages_.push_back({buffers_.back().get() + i * kPageSize, limit_});
  limit_ += count * kPageSize;
}

void ColumnStore::Reserve(std::size_t rows) {
  // One bit per row, 64 to a word: 130 rows reserve 3 words.
  nulls_.reserve(rows / 64 + 1);
  switch (type_) {
    case DataType::kDouble:
      doubles_.reserve(rows);
      break;
    case DataType::kText:
    case DataType::kDecimal:
    case DataType::kBytes:
      ends_.reserve(rows);
      break;
    default:
      ints_.reserve(rows);
  }
}

// A null still takes a slot, so that row numbers stay in step across the arrays; in a character
// column it ends where the characters end now and so adds none.
void ColumnStore::AppendNull() {
  switch (type_) {
    case DataType::kDouble:
      doubles_.push_back(0);
      break;
    case DataType::kText:
    case DataType::kDecimal:
    case DataType::kBytes:
      ends_.push_back(chars_.End());
      break;
    default:
      ints_.push_back(0);
  }
  Grow();
  // Set after Grow, when size_ counts the new row: for the 70th row, 69 & 63 gives bit 5 of the
  // last word.
  nulls_.back() |= std::uint64_t{1} << ((size_ - 1) & 63);
}

void ColumnStore::Append(const Variant& v) {
  switch (v.Type()) {
    case DataType::kBoolean:
      return AppendInt(v.AsBool() ? 1 : 0);
    case DataType::kInteger:
      return AppendInt(v.AsInt64());
    case DataType::kDouble:
      return AppendDouble(v.AsDouble());
    case DataType::kDecimal:
      return AppendChars(v.AsDecimal().text.data(), v.AsDecimal().text.size());
    case DataType::kText:
      return AppendChars(v.AsText().data(), v.AsText().size());
    case DataType::kBytes:
      return AppendChars(reinterpret_cast<const char*>(v.AsBytes().data()), v.AsBytes().size());
    case DataType::kDateTime:
      return AppendInt(v.AsDateTime().micros);
    default:
      return AppendNull();
  }
}

void ColumnStore::AppendView(const CellView& cell) {
  switch (cell.type) {
    case DataType::kBoolean:
      return AppendInt(cell.b ? 1 : 0);
    case DataType::kInteger:
    case DataType::kDateTime:
      return AppendInt(cell.i);
    case DataType::kDouble:
      return AppendDouble(cell.d);
    case DataType::kDecimal:
    case DataType::kText:
    case DataType::kBytes:
      return AppendChars(cell.s.data(), cell.s.size());
    default:
      return AppendNull();
  }
}

}  // namespace ostrel
