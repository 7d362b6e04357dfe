// Messages of the wire format: see wire.h.
#include "corvel/wire.h"
#include "ostrel/recordset_internal.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "ostrel/server_call.h"

namespace corvel::wire {
namespace {

using ostrel::DataType;
using ostrel::PendingRow;
using ostrel::RowOp;
using ostrel::Variant;

// Four characters without a terminating zero, so that sizeof gives 4 both when the preamble is
// written and when FrameStream compares it.
constexpr char kMagic[4] = {'O', 'S', 'T', 'W'};

// The version follows the magic directly, and FrameStream::Consume looks for it at offset 4.
void Preamble(Writer& w) {
  w.Raw(kMagic, sizeof kMagic);
  w.U8(kVersion);
}

// The check relies on kDateTime having the highest value of the enum; a type added after it is
// refused until the bound moves. It comes before the cast, so callers may switch on the result.
DataType ReadType(Reader& r) {
  const std::uint8_t t = r.U8();
  if (t > static_cast<std::uint8_t>(DataType::kDateTime)) r.Fail("a column has an unknown type");
  return static_cast<DataType>(t);
}

std::int32_t ReadMarshal(Reader& r) {
  const std::uint8_t m = r.U8();
  if (m > ostrel::adMarshalModifiedOnly) r.Fail("the marshal options are unknown");
  return m;
}

// Runs `on_frame` for each frame of a complete message.
void ForEachFrame(std::string_view body, const FrameStream::OnFrame& on_frame) {
  // Finish makes a message without its end frame an error, and an error frame leaves Feed as an
  // exception. By then `on_frame` may already have run for earlier frames, so a caller's result
  // counts only once this returns.
  FrameStream stream(on_frame);
  stream.Feed(body);
  stream.Finish();
}

// --- Recordsets

void WriteSchema(Writer& w, const ostrel::Recordset& rs) {
  // RecordsetBuilder::Schema reads the fields back in exactly this order, and nothing in the frame
  // names them. A field added or moved here has to change there too, along with the smallest size
  // of a column that it passes to Count.
  const std::size_t frame = w.BeginFrame(FrameType::kSchema);
  w.Varint(rs.Columns().size());
  for (const ostrel::ColumnInfo& c : rs.Columns()) {
    w.Str(c.name);
    w.U8(static_cast<std::uint8_t>(c.type));
    w.Varint(c.attributes);
    w.Str(c.base_table);
    w.Str(c.base_column);
    w.Str(c.base_schema);
    w.Str(c.native_type);
  }
  w.Str(rs.ReadOnlyReason());
  w.Str(rs.Source());
  w.U8(static_cast<std::uint8_t>(rs.MarshalOptions()));
  w.EndFrame(frame);
}

// A frame's element count, written as a fixed five-byte varint so that it can be
// filled in once the elements are written.
std::size_t CountPlaceholder(Writer& w) {
  // The position is returned as an offset because the buffer may move as it grows. The length 5 is
  // spelled out since the last byte is a zero.
  const std::size_t at = w.Size();
  w.Raw("\x80\x80\x80\x80\x00", 5);
  return at;
}

// Seven bits go into each byte, lowest first, with the continuation bit on the first four. 300 is
// 2 * 128 + 44 and becomes ac 82 80 80 00, which reads back as an ordinary varint. Five bytes hold
// 35 bits; anything above would be lost.
void FillCount(Writer& w, std::size_t at, std::uint64_t n) {
  for (int i = 0; i < 5; ++i, n >>= 7) {
    w.Buffer()[at + i] = static_cast<char>((n & 0x7f) | (i < 4 ? 0x80 : 0));
  }
}

// Writes rows from `first` until about kRowsFrameBytes are written; returns the
// next row to write.
std::int64_t WriteRows(Writer& w, const ostrel::Recordset& rs, std::int64_t first) {
  const std::int64_t total = rs.RecordCount();
  const std::size_t ncols = rs.Columns().size();
  const std::size_t frame = w.BeginFrame(FrameType::kRows);
  const std::size_t count_at = CountPlaceholder(w);
  std::int64_t row = first;
  // The size is tested before a row and not after it, so a frame can pass the mark by the length
  // of its last row. A row is not split between frames.
  for (; row < total && w.Size() - frame < kRowsFrameBytes; ++row) {
    for (std::size_t c = 0; c < ncols; ++c)
      w.Cell(rs.ViewAt(row, c));
  }
  FillCount(w, count_at, static_cast<std::uint64_t>(row - first));
  w.EndFrame(frame);
  return row;
}

// The receiver compares this count with the rows it has read, which shows up a lost or repeated
// frame. Messages that carry no rows pass 0.
void WriteEnd(Writer& w, std::uint64_t count) {
  const std::size_t frame = w.BeginFrame(FrameType::kEnd);
  w.Varint(count);
  w.EndFrame(frame);
}

// The parse error is replaced by the reader's own failure, so that a malformed number is reported
// as a fault of the message.
ostrel::Decimal ReadDecimal(Reader& r) {
  const std::string_view text = r.Str();
  try {
    return ostrel::Decimal::Parse(text);
  } catch (const ostrel::Error&) {
    r.Fail("a decimal value is not a number");
  }
}

// The tag is compared with the column's type so that the usual case goes straight to a typed
// append without building a Variant. A null fits a column of any type and is handled first.
void AppendCell(Reader& r, ostrel::Recordset& rs, std::size_t col, DataType type) {
  const std::uint8_t tag = r.U8();
  if (tag == static_cast<std::uint8_t>(DataType::kNull))
    return ostrel::RecordsetInternal::AppendNull(rs, col);
  // This happens after a widening, for instance, when a cell was written before its column changed
  // type. The tag is put back because Reader::Value reads it again.
  if (tag != static_cast<std::uint8_t>(type)) {
    // A value of another type: the recordset converts it as it does for any load.
    r.Unread(1);
    return ostrel::RecordsetInternal::AppendValue(rs, col, r.Value());
  }
  switch (type) {
    case DataType::kBoolean:
      return ostrel::RecordsetInternal::AppendBool(rs, col, r.Bool());
    case DataType::kInteger:
      return ostrel::RecordsetInternal::AppendInt64(rs, col, r.Signed());
    case DataType::kDouble:
      return ostrel::RecordsetInternal::AppendDouble(rs, col, r.Double());
    case DataType::kDecimal:
      return ostrel::RecordsetInternal::AppendDecimal(rs, col, ReadDecimal(r).text);
    case DataType::kText:
      return ostrel::RecordsetInternal::AppendText(rs, col, r.Str());
    case DataType::kBytes: {
      const std::string_view s = r.Str();
      return ostrel::RecordsetInternal::AppendBytes(
          rs, col, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    case DataType::kDateTime:
      return ostrel::RecordsetInternal::AppendDateTime(rs, col, ostrel::DateTime{r.Signed()});
    case DataType::kEmpty:
    case DataType::kNull:
      return ostrel::RecordsetInternal::AppendValue(rs, col, Variant());
  }
}

}  // namespace

// Builds a recordset from its S, R... and E frames.
class RecordsetBuilder {
 public:
  // True when the frame belonged to the recordset; the recordset is done after E.
  bool OnFrame(FrameType type, std::string_view payload) {
    // `rs_` serves as the state: it is null until the column list has arrived. After that, frames
    // of rows and widenings may alternate until the end frame. A type that is none of the four
    // returns false, and the caller decides whether it is a stray.
    Reader r(payload);
    if (type == FrameType::kSchema) {
      if (rs_) r.Fail("a recordset has two column lists");
      Schema(r);
    } else if (type == FrameType::kRows) {
      if (!rs_) r.Fail("rows arrived before the column list");
      Rows(r);
    } else if (type == FrameType::kWiden) {
      if (!rs_) r.Fail("a column widened before the column list");
      Widen(r);
    } else if (type == FrameType::kEnd) {
      if (!rs_) r.Fail("a recordset ended before its column list");
      // The count covers the whole recordset, not the last frame. It is checked before FinishLoad,
      // so a recordset with missing rows is not completed.
      if (r.Varint() != rows_) r.Fail("a recordset's row count is wrong");
      r.ExpectEnd("a recordset's end frame is too long");
      ostrel::RecordsetInternal::FinishLoad(*rs_);
    } else {
      return false;
    }
    return true;
  }
  ostrel::RecordsetPtr Take() { return std::move(rs_); }

 private:
  void Schema(Reader& r) {
    // Seven is the fewest bytes a column can take: one for its type and at least one each for the
    // attributes and the five strings, where an empty string still has its length.
    std::vector<ostrel::ColumnInfo> columns(r.Count(7));
    for (ostrel::ColumnInfo& c : columns) {
      c.name = r.Str();
      c.type = ReadType(r);
      const std::uint64_t attributes = r.Varint();
      // Without this check the cast to 32 bits would silently drop the upper bits.
      if (attributes > 0xffffffffu) r.Fail("a column's attributes are too large");
      c.attributes = static_cast<std::uint32_t>(attributes);
      c.base_table = r.Str();
      c.base_column = r.Str();
      c.base_schema = r.Str();
      c.native_type = r.Str();
    }
    // These are copies because Reader::Str returns a view of the payload, which need not outlive
    // the frame's callback.
    std::string read_only_reason(r.Str());
    std::string source(r.Str());
    const std::int32_t marshal = ReadMarshal(r);
    r.ExpectEnd("a column list is too long");
    // The recordset is made after the whole frame has been read and its end checked, so a faulty
    // column list leaves `rs_` null.
    rs_ = std::make_shared<ostrel::Recordset>(std::move(columns), std::move(read_only_reason));
    rs_->setSource(std::move(source));
    rs_->setMarshalOptions(marshal);
  }

  void Widen(Reader& r) {
    const std::size_t col = r.Index(rs_->Columns().size(), "a widened column is out of range");
    const DataType type = ReadType(r);
    r.ExpectEnd("a widening frame is too long");
    try {
      ostrel::RecordsetInternal::WidenColumn(*rs_, col, type);
    } catch (const ostrel::Error&) {
      r.Fail("a column widened to a narrower type");
    }
  }

  void Rows(Reader& r) {
    const std::size_t ncols = rs_->Columns().size();
    // A row without columns takes no bytes, so the size of the frame would put no bound on the
    // count it claims.
    if (ncols == 0) r.Fail("rows arrived for a recordset without columns");
    // A cell takes at least the byte of its tag, so a row is at least `ncols` bytes long.
    const std::size_t n = r.Count(ncols);
    // The column's type is looked up again for each cell instead of being kept, because a widening
    // frame may have come since the last frame of rows.
    for (std::size_t row = 0; row < n; ++row) {
      for (std::size_t c = 0; c < ncols; ++c)
        AppendCell(r, *rs_, c, rs_->Columns()[c].type);
      ostrel::RecordsetInternal::EndRow(*rs_);
    }
    r.ExpectEnd("a frame of rows is too long");
    rows_ += n;
    // Reports the rows of this frame, not the running total in `rows_`.
    ReportMoreRows(static_cast<std::int64_t>(n));
  }

  ostrel::RecordsetPtr rs_;
  std::uint64_t rows_ = 0;
};

namespace {

[[noreturn]] void ThrowErrorFrame(std::string_view payload) {
  // The sender's number and text become an ordinary ostrel::Error, so a failure in the service
  // reaches the caller like a local one. The number travels as 64 bits and is checked before it is
  // cut to 32.
  Reader r(payload);
  const std::int64_t number = r.Signed();
  if (number < INT32_MIN || number > INT32_MAX) r.Fail("an error number is out of range");
  std::string description(r.Str());
  r.ExpectEnd("an error frame is too long");
  throw ostrel::Error(static_cast<std::int32_t>(number), std::move(description));
}

// --- Pending rows

std::vector<bool> ReadBitmap(Reader& r, std::size_t n) {
  std::vector<bool> bits(n);
  // Column j is bit j % 8 of byte j / 8, lowest bit first. Ten columns take two bytes, and 05 02
  // marks columns 0, 2 and 9.
  const std::string_view bytes = r.Raw((n + 7) / 8);
  for (std::size_t j = 0; j < n; ++j)
    bits[j] = (bytes[j / 8] >> (j % 8)) & 1;
  // The bits past the last column must be zero: with ten columns the second byte has to be below
  // 4. The test of n % 8 comes first and also keeps back() from an empty view when n is 0.
  if (n % 8 && static_cast<std::uint8_t>(bytes.back()) >> (n % 8))
    r.Fail("a bitmap has stray bits");
  return bits;
}

// A pending row: its id and change, the baseline unless it is new, and for an
// insert or update a bitmap of the changed columns and their values.
void WritePendingRow(Writer& w, const ostrel::PendingRowView& row, std::size_t ncols) {
  // An insert has no baseline and a delete has no values, so the size check asks of each vector
  // only what the change will read. It is made before the row's first byte is written.
  const bool writes_values = row.op == RowOp::kInsert || row.op == RowOp::kUpdate;
  if ((writes_values && row.values.size() < ncols) ||
      (row.op != RowOp::kInsert && row.baseline.size() < ncols))
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "Pending row " + std::to_string(row.row_id) +
                            " has fewer values than the batch has columns.");
  w.Varint(row.row_id);
  w.U8(static_cast<std::uint8_t>(row.op));
  if (row.op != RowOp::kInsert) {
    for (std::size_t c = 0; c < ncols; ++c)
      w.Cell(row.baseline[c]);
  }
  if (writes_values) {
    // The mirror of ReadBitmap: column j goes to bit j - i of the byte that starts at column i, so
    // column 9 is bit 1 of the second byte.
    for (std::size_t i = 0; i < ncols; i += 8) {
      std::uint8_t b = 0;
      for (std::size_t j = i; j < ncols && j < i + 8; ++j)
        b |= row.Changed(j) << (j - i);
      w.U8(b);
    }
    // Unchanged values are left out; the reader restores them from the baseline, or as null for an
    // insert.
    for (std::size_t c = 0; c < ncols; ++c) {
      if (row.Changed(c)) w.Cell(row.values[c]);
    }
  }
}

// What decoding the rows of one batch request may still take; see BatchLimits.
class DecodeBudget {
 public:
  // The allowance grows with the message because decoding multiplies its size: an insert's unset
  // column is one bit on the wire and a whole value in memory. The slack leaves room for small
  // messages.
  DecodeBudget(std::size_t body_size, const BatchLimits& limits)
      : bytes_(body_size * BatchLimits::kDecodedBytesPerByte + BatchLimits::kDecodedBytesSlack),
        rows_(limits.max_rows) {}

  // Takes what one row over `ncols` columns allocates, or fails: `row`
  // bytes, and `cell` bytes for each of `vectors` values per column.
  void Take(std::size_t ncols, std::size_t vectors, std::size_t row, std::size_t cell) {
    // Both checks come before the caller allocates anything for the row. The row limit is tested
    // separately, as many small rows could fit the allowance in bytes.
    if (rows_ == 0) Refuse("more rows than the data service's limit");
    --rows_;
    const std::size_t need = Need(ncols, vectors, row, cell);
    if (need > bytes_) Refuse("more than the data service decodes for a request of its size");
    bytes_ -= need;
  }

  // How many such rows the budget still has room for.
  std::size_t Affordable(std::size_t ncols, std::size_t vectors, std::size_t row,
                         std::size_t cell) const {
    // The smaller of the two limits. Need is at least `row`, which callers pass as the size of a
    // struct, so the division is not by zero. Nothing is taken from the budget here.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(rows_, bytes_ / Need(ncols, vectors, row, cell)));
  }

 private:
  static std::size_t Need(std::size_t ncols, std::size_t vectors, std::size_t row,
                          std::size_t cell) {
    // The last `ncols` stands for the flags of changed columns, a byte for each. With 10 columns,
    // 2 vectors, a row of 100 bytes and cells of 32 that makes 100 + 640 + 10 = 750.
    return row + vectors * ncols * cell + ncols;
  }
  [[noreturn]] static void Refuse(const std::string& what) {
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The batch carries " + what + "; send fewer changes at a time.");
  }
  std::size_t bytes_;
  std::uint64_t rows_;
};

PendingRow ReadPendingRow(Reader& r, std::size_t ncols, DecodeBudget& budget) {
  PendingRow row;
  row.row_id = r.Varint();
  const std::uint8_t op = r.U8();
  if (op > static_cast<std::uint8_t>(RowOp::kDelete)) r.Fail("a pending row has an unknown change");
  // The budget is charged before the vectors below are allocated. An update holds both a baseline
  // and values; an insert or a delete holds one of them.
  budget.Take(ncols, op == static_cast<std::uint8_t>(RowOp::kUpdate) ? 2 : 1, sizeof(PendingRow),
              sizeof(Variant));
  row.op = static_cast<RowOp>(op);
  if (row.op != RowOp::kInsert) {
    row.baseline.reserve(ncols);
    for (std::size_t c = 0; c < ncols; ++c)
      row.baseline.push_back(r.Value());
  }
  // The values get their starting point before the bitmap is read: nulls for an insert, the
  // baseline for an update. The changed columns then overwrite theirs, so an update's row is
  // complete although the message carried a part of it.
  if (row.op == RowOp::kInsert) row.values.assign(ncols, Variant::MakeNull());
  if (row.op == RowOp::kUpdate) row.values = row.baseline;
  if (row.op == RowOp::kInsert || row.op == RowOp::kUpdate) {
    row.changed = ReadBitmap(r, ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
      if (row.changed[c]) row.values[c] = r.Value();
    }
  } else {
    // A delete has no bitmap in the message; its flags are filled in so that they can be indexed
    // by column as for the other changes, while its values stay empty.
    row.changed.assign(ncols, false);
  }
  return row;
}

// A value as a view of the message's bytes. A decimal is checked, and when it is
// not written the usual way (as Decimal::Parse writes it) its usual text is kept
// in `texts`.
ostrel::CellView ReadCell(Reader& r, std::deque<std::string>& texts) {
  // Text and bytes stay views of the message, so the message must outlive the cell.
  const std::uint8_t tag = r.U8();
  ostrel::CellView c;
  switch (static_cast<DataType>(tag)) {
    case DataType::kEmpty:
    case DataType::kNull:
      break;
    case DataType::kBoolean:
      c.b = r.Bool();
      break;
    case DataType::kInteger:
    case DataType::kDateTime:
      c.i = r.Signed();
      break;
    case DataType::kDouble:
      c.d = r.Double();
      break;
    case DataType::kDecimal: {
      c.s = r.Str();
      ostrel::Decimal d;
      try {
        d = ostrel::Decimal::Parse(c.s);
      } catch (const ostrel::Error&) {
        r.Fail("a decimal value is not a number");
      }
      // `texts` is a deque because adding to its end leaves the earlier strings where they are. In
      // a vector, growth would move them and break the views already handed out.
      if (d.text != c.s) c.s = texts.emplace_back(std::move(d.text));
      break;
    }
    case DataType::kText:
    case DataType::kBytes:
      c.s = r.Str();
      break;
    default:
      r.Fail("a value has an unknown type");
  }
  // The type is set after the switch, whose default has by then refused an unknown tag.
  c.type = static_cast<DataType>(tag);
  return c;
}

// A pending row as ReadPendingRow reads it, into `out` as views. `cells` and
// `changed` are room for one row, reused from row to row.
void ReadPendingRowView(Reader& r, std::size_t ncols, DecodeBudget& budget, BatchRequestView& out,
                        std::vector<ostrel::CellView>& cells, std::vector<std::uint8_t>& changed) {
  const std::uint64_t row_id = r.Varint();
  const std::uint8_t tag = r.U8();
  if (tag > static_cast<std::uint8_t>(RowOp::kDelete))
    r.Fail("a pending row has an unknown change");
  const auto op = static_cast<RowOp>(tag);
  const bool insert = op == RowOp::kInsert;
  // A delete is charged like an update, unlike in ReadPendingRow, because its values are filled
  // from the baseline below.
  budget.Take(ncols, insert ? 1 : 2, sizeof(ostrel::PendingRowView), sizeof(ostrel::CellView));
  // values first, then the baseline
  cells.assign(2 * ncols, ostrel::CellView{.type = DataType::kNull});
  changed.assign(ncols, 0);
  if (!insert) {
    for (std::size_t c = 0; c < ncols; ++c)
      cells[ncols + c] = ReadCell(r, out.texts);
  }
  if (insert || op == RowOp::kUpdate) {
    // The same layout as in ReadBitmap, read into bytes instead of a vector<bool> so that the row
    // can carry a span of them.
    const std::string_view bits = r.Raw((ncols + 7) / 8);
    if (ncols % 8 && static_cast<std::uint8_t>(bits.back()) >> (ncols % 8))
      r.Fail("a bitmap has stray bits");
    for (std::size_t c = 0; c < ncols; ++c)
      changed[c] = (bits[c / 8] >> (c % 8)) & 1;
  }
  // A changed column takes the next value of the message, an unchanged one its baseline, and an
  // unset column of an insert keeps the null from above. The changed values follow one another
  // without column numbers, so the loop must run in column order.
  for (std::size_t c = 0; c < ncols; ++c) {
    if (changed[c])
      cells[c] = ReadCell(r, out.texts);
    else if (!insert)
      cells[c] = cells[ncols + c];
  }
  // The spans point into `cells` and `changed`, which the next row overwrites, so they are good
  // only until then. An insert passes an empty baseline.
  const std::span<const ostrel::CellView> all(cells);
  out.rows.Add(ostrel::PendingRowView{row_id, op, all.first(ncols),
                                      insert ? all.first(0) : all.subspan(ncols, ncols), changed});
}

void ReadBatchHead(Reader& r, BatchHead& b) {
  // The id is raw bytes at the very start of the frame, followed by the fields in the order the
  // BatchRequestWriter constructor writes them.
  const std::string_view id = r.Raw(b.id.size());
  std::memcpy(b.id.data(), id.data(), b.id.size());
  b.data_source = r.Str();
  b.source = r.Str();
  // A column takes at least two bytes, the length of its name and its type.
  b.columns.resize(r.Count(2));
  for (BatchColumn& c : b.columns) {
    c.name = r.Str();
    c.type = ReadType(r);
  }
  r.ExpectEnd("a batch head is too long");
}

}  // namespace

// Two digits a byte, high half first and with leading zeros, so the text has a fixed length: 0a f3
// becomes "0af3".
std::string BatchIdText(const BatchId& id) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : id) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

BatchId NewBatchId() {
  std::random_device random;
  BatchId id;
  // One 32-bit draw fills four bytes, lowest first. The inner loop writes four at a time without
  // looking at the end, so the size of an id has to stay a multiple of 4.
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const std::uint32_t r = random();
    for (std::size_t j = 0; j < 4; ++j)
      id[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  return id;
}

// --- FrameStream

void FrameStream::Feed(std::string_view data) {
  // With nothing left over, the frames are read straight from the caller's data and only an
  // incomplete tail is copied. Otherwise the new bytes join the tail first. In both cases the
  // payload views are good only during the callback.
  if (pending_.empty()) {
    const std::size_t used = Consume(data);
    pending_.assign(data.substr(used));
  } else {
    pending_.append(data);
    const std::size_t used = Consume(pending_);
    pending_.erase(0, used);
  }
}

// Handles as many whole frames as `data` holds and returns the bytes used up; Feed keeps the rest
// and presents it again in front of the next data.
std::size_t FrameStream::Consume(std::string_view data) {
  std::size_t pos = 0;
  if (!preamble_seen_) {
    // Nothing is used until the whole preamble is there, so it may arrive in pieces.
    if (data.size() < kPreambleSize) return 0;
    if (std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
      ThrowProtocol("a message does not start with the Ostrel preamble");
    }
    if (static_cast<std::uint8_t>(data[4]) != kVersion) {
      ThrowProtocol("a message has wire format version " +
                    std::to_string(static_cast<std::uint8_t>(data[4])) + ", expected " +
                    std::to_string(kVersion));
    }
    preamble_seen_ = true;
    pos = kPreambleSize;
  }
  while (data.size() - pos >= kFrameHeaderSize) {
    if (ended_) ThrowProtocol("data follows the end of a message");
    Reader header(data.substr(pos, kFrameHeaderSize));
    const auto type = static_cast<FrameType>(header.U8());
    const std::uint32_t size = header.U32();
    // The claimed size is checked from the header alone, before Feed would start collecting a
    // payload of that size.
    if (size > kMaxFramePayload) ThrowProtocol("a frame is larger than 64 MiB");
    // The header is left unread together with its partial payload, and is read again when more
    // data comes.
    if (data.size() - pos - kFrameHeaderSize < size) break;
    const std::string_view payload = data.substr(pos + kFrameHeaderSize, size);
    pos += kFrameHeaderSize + size;
    // An error frame may stand in place of any other frame, even after some rows. It throws here,
    // so `on_frame_` does not see one.
    if (type == FrameType::kError) ThrowErrorFrame(payload);
    if (type == FrameType::kEnd) ended_ = true;
    on_frame_(type, payload);
  }
  // The check in the loop needs a full header to run; this one catches a shorter remainder after
  // the end frame.
  if (ended_ && pos < data.size()) ThrowProtocol("data follows the end of a message");
  return pos;
}

// Call this when there is no more data. A message cut between two frames looks complete to Feed,
// and the missing end frame is the one sign that it was not.
void FrameStream::Finish() const {
  if (!ended_) ThrowProtocol("a message ended early");
}

// --- Recordsets

bool RecordsetEncoder::Next(std::string& out) {
  // The first call writes the preamble and columns along with the first rows, and the end frame
  // has a call of its own. A recordset that fits one frame takes two calls, and the third returns
  // false; an empty one is done after the first. Each piece is appended to `out`, which is not
  // cleared.
  if (done_) return false;
  Writer w;
  if (next_row_ < 0) {
    Preamble(w);
    WriteSchema(w, rs_);
    next_row_ = 0;
  }
  if (next_row_ < rs_.RecordCount()) {
    next_row_ = WriteRows(w, rs_, next_row_);
  } else {
    WriteEnd(w, static_cast<std::uint64_t>(next_row_));
    done_ = true;
  }
  out.append(w.Buffer());
  return true;
}

// The columns go out before any row is known, which is why a type that proves too narrow later
// needs a widening frame. From here until Finish a frame of rows is open, as the Append methods
// write no header.
void RowFrameWriter::Begin(const ostrel::Recordset& shape) {
  Preamble(w_);
  WriteSchema(w_, shape);
  emit_(w_.Buffer());
  w_.Buffer().clear();
  OpenFrame();
}

// The column number is not used here or in the other Append methods: a cell's place in the row is
// its column, so the caller has to append every column from left to right and then call EndRow.
void RowFrameWriter::AppendBool(std::size_t, bool v) {
  w_.U8(static_cast<std::uint8_t>(DataType::kBoolean));
  w_.U8(v ? 1 : 0);
}

void RowFrameWriter::AppendInt64(std::size_t, std::int64_t v) {
  w_.U8(static_cast<std::uint8_t>(DataType::kInteger));
  w_.Signed(v);
}

void RowFrameWriter::AppendDouble(std::size_t, double v) {
  w_.U8(static_cast<std::uint8_t>(DataType::kDouble));
  w_.Double(v);
}

void RowFrameWriter::AppendDecimal(std::size_t, std::string_view text) {
  Room(text.size());
  w_.U8(static_cast<std::uint8_t>(DataType::kDecimal));
  w_.Str(text);
}

void RowFrameWriter::AppendText(std::size_t, std::string_view v) {
  Room(v.size());
  w_.U8(static_cast<std::uint8_t>(DataType::kText));
  w_.Str(v);
}

// These three types have no fixed size, so they are the ones checked before writing.
void RowFrameWriter::AppendValue(std::size_t, const ostrel::Variant& v) {
  if (v.Type() == DataType::kText) Room(v.AsText().size());
  if (v.Type() == DataType::kBytes) Room(v.AsBytes().size());
  if (v.Type() == DataType::kDecimal) Room(v.AsDecimal().text.size());
  w_.Value(v);
}

// Called before a value is written, so the frame cannot outgrow what FrameStream accepts. EndRow
// closes a frame once it reaches kRowsFrameBytes, so it takes very large values to get here. The
// message names `rows_` + 1 because EndRow has not counted the current row yet.
void RowFrameWriter::Room(std::size_t size) const {
  constexpr std::size_t kSpare = 64;  // tags, lengths, the row count
  if (w_.Size() - frame_ + size + kSpare <= kMaxFramePayload) return;
  throw ostrel::Error(ostrel::kErrInvalidArgument,
                      "Row " + std::to_string(rows_ + 1) +
                          " of the record source holds more than a client takes in one frame (" +
                          std::to_string(kMaxFramePayload >> 20) +
                          " MiB); leave its large values out of the record source.");
}

void RowFrameWriter::AppendBytes(std::size_t, const std::uint8_t* data, std::size_t size) {
  Room(size);
  w_.U8(static_cast<std::uint8_t>(DataType::kBytes));
  w_.Varint(size);
  // A length and the bytes, the form Str has, which is how AppendCell reads them back. The test
  // keeps the pointer of an empty blob, which may be null, out of Raw.
  if (size > 0) w_.Raw(data, size);
}

void RowFrameWriter::AppendDateTime(std::size_t, ostrel::DateTime v) {
  w_.U8(static_cast<std::uint8_t>(DataType::kDateTime));
  w_.Signed(v.micros);
}

void RowFrameWriter::WidenColumn(std::size_t col, DataType type) {
  // A widening can come in the middle of a row, but its frame cannot stand inside a frame of rows.
  // The cells of the unfinished row are taken out and put back in a new frame after it. If column
  // 1 widens during row 3, the stream holds rows 1 and 2, the widening, then row 3.
  const std::string row = w_.Buffer().substr(row_);
  w_.Buffer().resize(row_);
  // Complete rows are closed off as a frame of their own; with none, the open frame is dropped,
  // header and all.
  if (frame_rows_ > 0)
    CloseFrame();
  else
    w_.Buffer().resize(frame_);
  const std::size_t frame = w_.BeginFrame(FrameType::kWiden);
  w_.Varint(col);
  w_.U8(static_cast<std::uint8_t>(type));
  w_.EndFrame(frame);
  OpenFrame();
  // The cells keep the tags they were written with. The receiver converts the ones whose tag no
  // longer matches the column.
  w_.Buffer().append(row);
}

void RowFrameWriter::EndRow() {
  // The row past the limit is the one that fails: with a limit of 1000, row 1001 throws. Frames
  // emitted before that are already with the receiver.
  if (++rows_ > max_rows_) {
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "The record source returns more than " + std::to_string(max_rows_) +
                            " rows, the data service's limit; narrow it with a WHERE clause.");
  }
  ++frame_rows_;
  if (w_.Size() - frame_ >= kRowsFrameBytes) {
    CloseFrame();
    emit_(w_.Buffer());
    w_.Buffer().clear();
    OpenFrame();
  }
  // WidenColumn cuts at this offset, so it has to mark the start of the next row also when the
  // frame stays open.
  row_ = w_.Size();
}

void RowFrameWriter::Finish() {
  // A frame that has received no rows is removed rather than sent, which also covers a record
  // source without rows.
  if (frame_rows_ > 0) {
    CloseFrame();
  } else {
    w_.Buffer().resize(frame_);
  }
  WriteEnd(w_, rows_);
  emit_(w_.Buffer());
  w_.Buffer().clear();
}

void RowFrameWriter::OpenFrame() {
  // Taken before the header is written, so that cutting the buffer back to it removes the whole
  // frame.
  frame_ = w_.Size();
  w_.BeginFrame(FrameType::kRows);
  count_at_ = CountPlaceholder(w_);
  frame_rows_ = 0;
  row_ = w_.Size();
}

void RowFrameWriter::CloseFrame() {
  FillCount(w_, count_at_, frame_rows_);
  w_.EndFrame(frame_);
}

// The callback holds `this`, so the decoder has to stay where it was made. The builder leaves
// unknown frame types to its caller, and in this message there is no place for them.
RecordsetDecoder::RecordsetDecoder()
    : builder_(std::make_unique<RecordsetBuilder>()),
      stream_([this](FrameType type, std::string_view payload) {
        if (!builder_->OnFrame(type, payload)) {
          ThrowProtocol("a recordset message holds a stray frame");
        }
      }) {}

// Defined here because RecordsetBuilder is a complete type at this point, which unique_ptr needs
// in order to delete it.
RecordsetDecoder::~RecordsetDecoder() = default;

ostrel::RecordsetPtr RecordsetDecoder::Finish() {
  // This throws unless the end frame has arrived, so a recordset that is handed out has had its
  // row count checked.
  stream_.Finish();
  return builder_->Take();
}

// --- Requests

std::string EncodeOpenRequest(const OpenRequest& request) {
  Writer w;
  Preamble(w);
  const std::size_t frame = w.BeginFrame(FrameType::kOpen);
  w.Str(request.data_source);
  w.Str(request.source);
  w.U8(request.fetch_metadata ? 1 : 0);
  w.EndFrame(frame);
  WriteEnd(w, 0);
  return std::move(w.Buffer());
}

OpenRequest DecodeOpenRequest(std::string_view body) {
  OpenRequest request;
  int frames = 0;
  ForEachFrame(body, [&](FrameType type, std::string_view payload) {
    Reader r(payload);
    // The counter moves only for an open frame. A second one finds it at 1 and falls through to
    // the failure, and an end frame is accepted only when exactly one open frame came before it.
    if (type == FrameType::kOpen && frames++ == 0) {
      request.data_source = r.Str();
      request.source = r.Str();
      request.fetch_metadata = r.Bool();
      r.ExpectEnd("an open request is too long");
    } else if (type != FrameType::kEnd || frames != 1) {
      r.Fail("an open request holds a stray frame");
    }
  });
  return request;
}

std::string EncodeBatchRequest(const BatchHead& head, const std::vector<PendingRow>& rows) {
  BatchRequestWriter writer(head);
  for (const PendingRow& row : rows)
    writer.Add(row);
  return writer.Finish();
}

BatchRequestWriter::BatchRequestWriter(const BatchHead& head)
    : id_(head.id), columns_(head.columns.size()) {
  Preamble(w_);
  const std::size_t frame = w_.BeginFrame(FrameType::kBatch);
  // The id must stay the first field: SetBatchId writes over it at a fixed offset from the start
  // of the message.
  w_.Raw(head.id.data(), head.id.size());
  w_.Str(head.data_source);
  w_.Str(head.source);
  w_.Varint(head.columns.size());
  for (const BatchColumn& c : head.columns) {
    w_.Str(c.name);
    w_.U8(static_cast<std::uint8_t>(c.type));
  }
  w_.EndFrame(frame);
}

// A frame of pending rows takes rows while it holds less than kRowsFrameBytes.
void BatchRequestWriter::Add(const ostrel::PendingRowView& row) {
  if (frame_rows_ > 0 && w_.Size() - frame_ >= kRowsFrameBytes) {
    FillCount(w_, count_at_, frame_rows_);
    w_.EndFrame(frame_);
    frame_rows_ = 0;
  }
  // A frame is opened when there is a row to put in it, so a batch without rows has no frame of
  // pending rows.
  if (frame_rows_ == 0) {
    frame_ = w_.BeginFrame(FrameType::kPending);
    count_at_ = CountPlaceholder(w_);
  }
  WritePendingRow(w_, row, columns_);
  ++frame_rows_;
  ++rows_;
}

// Brings an owning row into the form of a view through `one_`, which is cleared first so that the
// row is at index 0.
void BatchRequestWriter::Add(const PendingRow& row) {
  one_.Clear();
  one_.Add(row);
  Add(one_[0]);
}

std::string BatchRequestWriter::Finish() {
  if (frame_rows_ > 0) {
    FillCount(w_, count_at_, frame_rows_);
    w_.EndFrame(frame_);
    frame_rows_ = 0;
  }
  WriteEnd(w_, rows_);
  // The buffer is moved out, so the writer is finished after this call.
  return std::move(w_.Buffer());
}

void SetBatchId(std::string& body, const BatchId& id) {
  // The id is replaced in place, so an encoded batch can be given another id without encoding its
  // rows again. Only the length is checked here: the caller must pass a batch request.
  if (body.size() < kBatchIdOffset + id.size())
    ThrowProtocol("a batch request is too short for its id");
  std::memcpy(body.data() + kBatchIdOffset, id.data(), id.size());
}

std::string EncodeOutcomeRequest(const BatchId& id, const std::string& data_source) {
  Writer w;
  Preamble(w);
  const std::size_t frame = w.BeginFrame(FrameType::kOutcome);
  w.Raw(id.data(), id.size());
  w.Str(data_source);
  w.EndFrame(frame);
  WriteEnd(w, 0);
  return std::move(w.Buffer());
}

namespace {

// The frames of a batch or outcome request into `b`, each pending row read by
// `read_row(reader, columns, budget)`.
template <typename Request, typename ReadRow>
void DecodeBatch(std::string_view body, const BatchLimits& limits, Request& b,
                 const ReadRow& read_row) {
  // The head has to be the first frame, and it decides what may follow: a batch takes frames of
  // pending rows, an outcome query nothing but the end.
  bool head = false;
  std::uint64_t rows = 0;
  DecodeBudget budget(body.size(), limits);
  ForEachFrame(body, [&](FrameType type, std::string_view payload) {
    Reader r(payload);
    if (type == FrameType::kBatch && !head) {
      ReadBatchHead(r, b);
      head = true;
      // The caller's check runs before the first row is decoded, so a batch refused for its head
      // costs no work on its rows.
      if (limits.check_head) limits.check_head(b);
    } else if (type == FrameType::kOutcome && !head) {
      const std::string_view id = r.Raw(b.id.size());
      std::memcpy(b.id.data(), id.data(), b.id.size());
      b.data_source = r.Str();
      r.ExpectEnd("an outcome request is too long");
      // Setting both makes a later head or frame of pending rows a stray.
      b.outcome_query = head = true;
    } else if (type == FrameType::kPending && head && !b.outcome_query) {
      // A row takes at least two bytes, its id and its change.
      const std::size_t n = r.Count(2);
      for (std::size_t i = 0; i < n; ++i)
        read_row(r, b.columns.size(), budget);
      rows += n;
      r.ExpectEnd("a frame of pending rows is too long");
    } else if (type == FrameType::kEnd && head) {
      // An outcome query has read no rows, so its end frame must say 0.
      if (r.Varint() != rows) r.Fail("a batch's row count is wrong");
      r.ExpectEnd("a batch's end frame is too long");
    } else {
      r.Fail("a batch request holds a stray frame");
    }
  });
}

}  // namespace

BatchRequest DecodeBatchRequest(std::string_view body, const BatchLimits& limits) {
  BatchRequest b;
  DecodeBatch(body, limits, b, [&](Reader& r, std::size_t ncols, DecodeBudget& budget) {
    b.rows.push_back(ReadPendingRow(r, ncols, budget));
  });
  return b;
}

// The rows a batch request's frames of pending rows say they hold; 0 for a
// message that is not whole (decoding it says what is wrong).
std::uint64_t CountedRows(std::string_view body) {
  // A first pass that reads the counts and skips the rows. The counts are the sender's claim, so
  // the caller uses them as a hint for reserving and not as the number of rows.
  std::uint64_t rows = 0;
  try {
    ForEachFrame(body, [&](FrameType type, std::string_view payload) {
      Reader r(payload);
      if (type == FrameType::kPending) rows += r.Count(2);
    });
  } catch (const ostrel::Error&) {
    return 0;
  }
  return rows;
}

BatchRequestView DecodeBatchRequestView(std::string_view body, const BatchLimits& limits) {
  // The result points into `body`, which has to outlive it; decimals whose text was rewritten are
  // kept in the result's own `texts`.
  BatchRequestView b;
  // The rows' views go into buffers made once for every row (as far as the budget
  // allows): grown as they come, they would be copied again and again.
  const std::uint64_t counted = CountedRows(body);
  bool reserved = false;
  std::vector<ostrel::CellView> cells;
  std::vector<std::uint8_t> changed;
  DecodeBatch(body, limits, b, [&](Reader& r, std::size_t ncols, DecodeBudget& budget) {
    // The reservation waits for the first row because the number of columns is known only after
    // the head. It is capped by what the budget can still pay for: a message that claims a million
    // rows but has budget for 400 reserves 400.
    if (!reserved) {
      const std::size_t room =
          budget.Affordable(ncols, 2, sizeof(ostrel::PendingRowView), sizeof(ostrel::CellView));
      b.rows.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(counted, room)), ncols);
      reserved = true;
    }
    ReadPendingRowView(r, ncols, budget, b, cells, changed);
  });
  return b;
}

// --- Replies

std::string EncodeAcks(const std::vector<ostrel::RowAck>& acks) {
  Writer w;
  Preamble(w);
  const std::size_t frame = w.BeginFrame(FrameType::kAcks);
  w.Varint(acks.size());
  for (const ostrel::RowAck& a : acks) {
    w.Varint(a.row_id);
    w.Varint(a.server_values.size());
    for (const auto& [col, value] : a.server_values) {
      w.Varint(col);
      w.Value(value);
    }
  }
  w.EndFrame(frame);
  WriteEnd(w, acks.size());
  return std::move(w.Buffer());
}

std::string EncodeConflicts(const ostrel::Recordset& conflicts) {
  Writer w;
  Preamble(w);
  w.EmptyFrame(FrameType::kConflicts);
  std::string out = std::move(w.Buffer());
  // The conflict recordset's own frames, without its preamble.
  RecordsetEncoder encoder(conflicts);
  std::string rs;
  // Next appends to `rs`, so the loop needs no body.
  while (encoder.Next(rs)) {
  }
  // A message has one preamble, already written before the conflict frame, so the second is
  // skipped. The recordset's end frame also ends the whole reply.
  out.append(rs, kPreambleSize);
  return out;
}

std::string EncodeNotApplied() {
  Writer w;
  Preamble(w);
  w.EmptyFrame(FrameType::kNotApplied);
  WriteEnd(w, 0);
  return std::move(w.Buffer());
}

// There is no end frame, as the receiver throws on reading the error and looks no further.
std::string EncodeError(std::int32_t number, std::string_view description) {
  Writer w;
  Preamble(w);
  return w.Buffer() + EncodeErrorFrame(number, description);
}

// Without a preamble, the frame can follow others of a message that is already under way, such as
// a recordset that fails after some rows were sent.
std::string EncodeErrorFrame(std::int32_t number, std::string_view description) {
  Writer w;
  const std::size_t frame = w.BeginFrame(FrameType::kError);
  w.Signed(number);
  w.Str(description);
  w.EndFrame(frame);
  return std::move(w.Buffer());
}

namespace {

std::vector<ostrel::RowAck> ReadAcks(Reader& r) {
  std::vector<ostrel::RowAck> acks(r.Count(2));
  for (ostrel::RowAck& a : acks) {
    a.row_id = r.Varint();
    a.server_values.resize(r.Count(2));
    for (auto& [col, value] : a.server_values) {
      // The batch's columns are not known here, so the bound is just the 32-bit range.
      col = r.Index(UINT32_MAX, "an acknowledged column is out of range");
      value = r.Value();
    }
  }
  r.ExpectEnd("an acknowledgement frame is too long");
  return acks;
}

}  // namespace

BatchReply DecodeBatchReply(std::string_view body) {
  BatchReply reply;
  // The first frame picks the kind of reply, and later frames are judged by it. A reply that
  // consists of an end frame alone is refused, since it would not say what became of the batch.
  enum class State { kStart, kAcks, kConflicts, kNotApplied } state = State::kStart;
  RecordsetBuilder builder;
  ForEachFrame(body, [&](FrameType type, std::string_view payload) {
    Reader r(payload);
    if (state == State::kStart && type == FrameType::kAcks) {
      reply.acks = ReadAcks(r);
      state = State::kAcks;
    } else if (state == State::kStart && type == FrameType::kConflicts) {
      r.ExpectEnd("a conflict frame is too long");
      state = State::kConflicts;
    } else if (state == State::kStart && type == FrameType::kNotApplied) {
      r.ExpectEnd("a not-applied frame is too long");
      reply.not_applied = true;
      state = State::kNotApplied;
    } else if (state == State::kConflicts && builder.OnFrame(type, payload)) {
      // The builder takes the end frame too, after comparing the row count, so the conflicts are
      // handed over only when complete.
      if (type == FrameType::kEnd) reply.conflicts = builder.Take();
    } else if ((state != State::kAcks && state != State::kNotApplied) || type != FrameType::kEnd) {
      r.Fail("a batch reply holds a stray frame");
    }
  });
  return reply;
}

ostrel::Error DecodeError(std::string_view body) {
  // The frames are walked for the exception that an error frame raises in FrameStream. A body that
  // is not a valid message ends in the same catch, and the caller gets the protocol error instead.
  try {
    ForEachFrame(body, [](FrameType, std::string_view) {});
  } catch (const ostrel::Error& e) {
    return e;
  }
  // Reached when the message is whole but holds no error frame.
  return ostrel::Error(ostrel::kErrProtocol, "The data service sent no error description.");
}

}  // namespace corvel::wire
