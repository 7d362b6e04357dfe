// Byte-level encoding of the wire format: see wire_codec.h.
#include "corvel/wire_codec.h"

#include <cstring>

namespace corvel::wire {

using ostrel::DataType;
using ostrel::Variant;

// Turns values into bytes and back: the Writer half appends to buf_, the Reader half moves pos_
// through data_. Integers and lengths are mostly varints, fixed-width numbers go low byte first,
// and a Variant is a type tag followed by its payload. The two halves mirror each other, so a
// change to one encoding must be made on both sides. A frame is opened with BeginFrame, filled,
// then closed with EndFrame, which needs the offset BeginFrame returned. Malformed input found by
// the Reader ends in this function's exception.
void ThrowProtocol(std::string what) {
  throw ostrel::Error(ostrel::kErrProtocol,
                      "The data service exchange was malformed: " + what +
                          ". Check that client and ostrel-server are the same version.");
}

void Writer::U32(std::uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<char>(v >> (8 * i));
  buf_.append(b, 4);
}

// Bytes are put together first and appended at once: most values are a few
// bytes, and a string's append per byte costs more than the bytes.
void Writer::Varint(std::uint64_t v) {
  if (v < 0x80) return U8(static_cast<std::uint8_t>(v));  // lengths, tags, small numbers
  char b[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    // The cast keeps the low eight bits: seven of value and the continuation bit. 300 becomes AC
    // 02; a full 64-bit value takes ten bytes, the size of b.
    b[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  b[n++] = static_cast<char>(v);
  buf_.append(b, n);
}

void Writer::Double(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<char>(bits >> (8 * i));
  buf_.append(b, sizeof b);
}

void Writer::Str(std::string_view s) {
  Varint(s.size());
  buf_.append(s.data(), s.size());
}

void Writer::Raw(const void* data, std::size_t size) {
  buf_.append(static_cast<const char*>(data), size);
}

void Writer::Value(const Variant& v) {
  const DataType t = v.Type();
  U8(static_cast<std::uint8_t>(t));
  switch (t) {
    case DataType::kEmpty:
    case DataType::kNull:
      return;
    case DataType::kBoolean:
      return U8(v.AsBool() ? 1 : 0);
    case DataType::kInteger:
      return Signed(v.AsInt64());
    case DataType::kDouble:
      return Double(v.AsDouble());
    case DataType::kDecimal:
      return Str(v.AsDecimal().text);
    case DataType::kText:
      return Str(v.AsText());
    case DataType::kBytes:
      Varint(v.AsBytes().size());
      return Raw(v.AsBytes().data(), v.AsBytes().size());
    case DataType::kDateTime:
      return Signed(v.AsDateTime().micros);
  }
}

// Must produce the same bytes as Value for the same type, since Reader::Value decodes by tag
// alone.
void Writer::Cell(const ostrel::CellView& c) {
  U8(static_cast<std::uint8_t>(c.type));
  switch (c.type) {
    case DataType::kEmpty:
    case DataType::kNull:
      return;
    case DataType::kBoolean:
      return U8(c.b ? 1 : 0);
    case DataType::kInteger:
    case DataType::kDateTime:
      return Signed(c.i);
    case DataType::kDouble:
      return Double(c.d);
    case DataType::kDecimal:
    case DataType::kText:
    case DataType::kBytes:
      return Str(c.s);
  }
}

std::size_t Writer::BeginFrame(FrameType type) {
  const std::size_t start = buf_.size();
  U8(static_cast<std::uint8_t>(type));
  // Holds the place of the payload length until EndFrame knows it.
  U32(0);
  return start;
}

// The start is an offset, not a pointer, so it stays good when buf_ reallocates. The length leaves
// out the header and overwrites the four bytes after the type.
void Writer::EndFrame(std::size_t start) {
  const std::size_t size = buf_.size() - start - kFrameHeaderSize;
  for (int i = 0; i < 4; ++i)
    buf_[start + 1 + i] = static_cast<char>(size >> (8 * i));
}

void Reader::Fail(const char* what) const {
  ThrowProtocol(what);
}

void Reader::Need(std::size_t n) const {
  // Compared with what remains rather than by adding to pos_, so a huge n cannot wrap around.
  if (n > Remaining()) Fail("a message ends in the middle of a value");
}

std::uint32_t Reader::U32() {
  Need(4);
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<std::uint8_t>(data_[pos_++])} << (8 * i);
  return v;
}

std::uint64_t Reader::Varint() {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const std::uint8_t b = U8();
    // Nine bytes have filled 63 bits, so the tenth may hold only the top bit; a continuation bit
    // there also exceeds 1.
    if (shift == 63 && b > 1) Fail("a number is too large");
    v |= std::uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) return v;
  }
  Fail("a number is too long");
}

std::int64_t Reader::Signed() {
  const std::uint64_t v = Varint();
  // Undoes zigzag: the low bit is the sign, spread into a mask of all zeros or all ones. 3 gives 1
  // ^ -1 = -2, and 4 gives 2.
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

double Reader::Double() {
  Need(8);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t{static_cast<std::uint8_t>(data_[pos_++])} << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The result is a view into data_, not a copy, so it must not outlive those bytes.
std::string_view Reader::Raw(std::size_t size) {
  Need(size);
  std::string_view s = data_.substr(pos_, size);
  pos_ += size;
  return s;
}

std::string_view Reader::Str() {
  const std::uint64_t n = Varint();
  // Checked while still 64 bits wide, before the cast could cut the length down where size_t is
  // narrower.
  if (n > Remaining()) Fail("a text is longer than its message");
  return Raw(static_cast<std::size_t>(n));
}

bool Reader::Bool() {
  const std::uint8_t b = U8();
  if (b > 1) Fail("a boolean is neither 0 nor 1");
  return b == 1;
}

Variant Reader::Value() {
  const std::uint8_t tag = U8();
  switch (static_cast<DataType>(tag)) {
    case DataType::kEmpty:
      return Variant();
    case DataType::kNull:
      return Variant::MakeNull();
    case DataType::kBoolean:
      return Variant(Bool());
    case DataType::kInteger:
      return Variant(Signed());
    case DataType::kDouble:
      return Variant(Double());
    case DataType::kDecimal: {
      const std::string_view text = Str();
      try {
        return Variant(ostrel::Decimal::Parse(text));
      } catch (const ostrel::Error&) {
        // A parse error is reported as a protocol error, like other bad input.
        Fail("a decimal value is not a number");
      }
    }
    case DataType::kText:
      return Variant(Str());
    case DataType::kBytes: {
      const std::string_view s = Str();
      return Variant(ostrel::Bytes(s.begin(), s.end()));
    }
    case DataType::kDateTime:
      return Variant(ostrel::DateTime{Signed()});
  }
  // Reached by a tag that matches no case.
  Fail("a value has an unknown type");
}

std::size_t Reader::Count(std::size_t min_bytes_each) {
  const std::uint64_t n = Varint();
  // Dividing avoids the overflow of multiplying n: with 10 bytes left and 4 per item, a count of 3
  // is refused. A minimum of 0 skips this test, leaving the payload limit below as the bound.
  if (min_bytes_each > 0 && n > Remaining() / min_bytes_each) Fail("a count exceeds its message");
  if (n > kMaxFramePayload) Fail("a count is too large");
  return static_cast<std::size_t>(n);
}

std::size_t Reader::Index(std::size_t limit, const char* what) {
  const std::uint64_t n = Varint();
  // A limit of 0 refuses every index.
  if (n >= limit) Fail(what);
  return static_cast<std::size_t>(n);
}

void Reader::ExpectEnd(const char* what) const {
  if (!AtEnd()) Fail(what);
}

}  // namespace corvel::wire
