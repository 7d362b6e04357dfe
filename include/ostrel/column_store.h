// ostrel::ColumnStore: the typed storage of one recordset column as loaded from the
// server. Numbers, booleans and date-times sit in one 64-bit slot per row, text,
// decimals and bytes in a CharArena with an end position per row, and NULLs in a
// bit per row: no Variant per cell. Rows are only appended; changes made later
// live in the recordset's overlay, never here.
//
// CellView: one cell seen without copying, valid until its recordset changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/variant.h"

namespace ostrel {

struct CellView {
  DataType type = DataType::kEmpty;  // kNull for NULL
  bool b = false;
  std::int64_t i = 0;  // integers; date-times as micros
  double d = 0;
  std::string_view s = {};  // text, decimal text, bytes
  Variant ToVariant() const;
  // Valid while `v` lives unchanged. Inline: a send reads every edited cell
  // through it.
  static CellView Of(const Variant& v);
  // As Variant's ==: the same type and the same value.
  friend bool operator==(const CellView& a, const CellView& b);
};

inline CellView CellView::Of(const Variant& v) {
  CellView c;
  c.type = v.Type();
  switch (c.type) {
    case DataType::kBoolean:
      c.b = v.AsBool();
      break;
    case DataType::kInteger:
      c.i = v.AsInt64();
      break;
    case DataType::kDouble:
      c.d = v.AsDouble();
      break;
    case DataType::kDecimal:
      c.s = v.AsDecimal().text;
      break;
    case DataType::kText:
      c.s = v.AsText();
      break;
    case DataType::kBytes:
      c.s = std::string_view(reinterpret_cast<const char*>(v.AsBytes().data()), v.AsBytes().size());
      break;
    case DataType::kDateTime:
      c.i = v.AsDateTime().micros;
      break;
    default:
      break;
  }
  return c;
}

// Append-only character storage that never moves what it holds: it grows by new
// buffers (no copying, no freed buffers left behind) and addresses bytes by a
// 64-bit position. A buffer is a whole number of pages; a cell never crosses from
// one buffer into the next (the rest of a buffer is skipped instead).
class CharArena {
 public:
  // Appends `size` bytes; returns the position just past them.
  std::uint64_t Append(const char* data, std::size_t size) {
    if (size == 0) return end_;
    if (end_ + size > limit_) AddBuffer(size);
    std::memcpy(At(end_), data, size);
    end_ += size;
    return end_;
  }
  std::uint64_t End() const { return end_; }
  // The bytes between the end of the previous cell and `end`, the end of this one.
  std::string_view Cell(std::uint64_t previous_end, std::uint64_t end) const {
    if (end == previous_end) return {};
    const Page& page = pages_[(end - 1) / kPageSize];
    const std::uint64_t start = previous_end > page.buffer_start ? previous_end : page.buffer_start;
    return std::string_view(At(start), end - start);
  }

 private:
  static constexpr std::uint64_t kPageSize = 64 * 1024;
  struct Page {
    char* data;
    std::uint64_t buffer_start;
  };
  char* At(std::uint64_t pos) const { return pages_[pos / kPageSize].data + pos % kPageSize; }
  void AddBuffer(std::size_t at_least);

  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<Page> pages_;
  std::uint64_t end_ = 0;
  std::uint64_t limit_ = 0;  // end of the last buffer
};

class ColumnStore {
 public:
  explicit ColumnStore(DataType type) : type_(type) {}

  DataType Type() const { return type_; }
  std::size_t Size() const { return size_; }
  void Reserve(std::size_t rows);

  // Appends one cell. AppendInt takes booleans (0/1), integers and date-times
  // (micros); AppendChars text, decimal text and bytes. The caller has matched the
  // column's type; Append converts nothing either (null or the column's type only).
  void AppendNull();
  void AppendInt(std::int64_t v) {
    ints_.push_back(v);
    Grow();
  }
  void AppendDouble(double v) {
    doubles_.push_back(v);
    Grow();
  }
  void AppendChars(const char* data, std::size_t size) {
    ends_.push_back(chars_.Append(data, size));
    Grow();
  }
  void Append(const Variant& v);
  void AppendView(const CellView& cell);  // a null, or a cell of the column's type

  bool IsNull(std::size_t row) const { return (nulls_[row >> 6] >> (row & 63)) & 1u; }
  CellView View(std::size_t row) const {
    CellView v;
    if (IsNull(row)) {
      v.type = DataType::kNull;
      return v;
    }
    v.type = type_;
    switch (type_) {
      case DataType::kBoolean:
        v.b = ints_[row] != 0;
        break;
      case DataType::kInteger:
      case DataType::kDateTime:
        v.i = ints_[row];
        break;
      case DataType::kDouble:
        v.d = doubles_[row];
        break;
      default:
        v.s = chars_.Cell(row ? ends_[row - 1] : 0, ends_[row]);
    }
    return v;
  }
  Variant Value(std::size_t row) const { return View(row).ToVariant(); }

 private:
  // Counts the appended row and keeps a null bit word for it.
  void Grow() {
    if ((size_ & 63) == 0) nulls_.push_back(0);
    ++size_;
  }

  DataType type_;
  std::size_t size_ = 0;
  std::vector<std::int64_t> ints_;
  std::vector<double> doubles_;
  CharArena chars_;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint64_t> nulls_;
};

}  // namespace ostrel
