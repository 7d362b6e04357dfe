// Byte-level encoding of Ostrel's wire format, shared by the remote provider and
// ostrel-server: little-endian integers, LEB128 varints (zigzag for signed values),
// length-prefixed text, tagged values and cells, and frames (type byte, 32-bit
// length, payload).
//
// Reader checks every read against the end of its input and throws
// ostrel::Error(kErrProtocol) naming what was malformed; it never reads past the
// end and never reserves more elements than the remaining bytes could hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/error.h"
#include "ostrel/recordset.h"
#include "ostrel/variant.h"

namespace corvel::wire {

// Every frame starts with one of these bytes, then a 32-bit payload length.
enum class FrameType : std::uint8_t {
  kOpen = 'O',        // open request
  kBatch = 'B',       // batch request head
  kOutcome = 'Q',     // outcome request: what became of a batch id
  kNotApplied = 'N',  // outcome reply: the batch was not applied and never will be
  kPending = 'P',     // a chunk of pending rows
  kSchema = 'S',      // recordset columns
  kRows = 'R',        // a chunk of recordset rows
  kWiden = 'W',       // a column's type widens from the next row on
  kAcks = 'A',        // batch acknowledgements
  kConflicts = 'C',   // a conflict recordset follows (S, R... frames)
  kError = 'X',       // error number and description
  kEnd = 'E',         // last frame of a message
};

constexpr std::size_t kFrameHeaderSize = 5;
constexpr std::uint32_t kMaxFramePayload = 64u << 20;

class Writer {
 public:
  void U8(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v);
  void Varint(std::uint64_t v);
  void Signed(std::int64_t v) {
    Varint((static_cast<std::uint64_t>(v) << 1) ^ (v < 0 ? ~0ull : 0));
  }
  void Double(double v);
  void Str(std::string_view s);
  void Raw(const void* data, std::size_t size);
  void Value(const ostrel::Variant& v);
  void Cell(const ostrel::CellView& c);

  // Frames: BeginFrame writes the header with a placeholder length that EndFrame
  // fills in.
  std::size_t BeginFrame(FrameType type);
  void EndFrame(std::size_t start);
  void EmptyFrame(FrameType type) { EndFrame(BeginFrame(type)); }

  std::string& Buffer() { return buf_; }
  std::size_t Size() const { return buf_.size(); }

 private:
  std::string buf_;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::uint8_t U8() {
    if (pos_ == data_.size()) Fail("a message ends in the middle of a value");
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  std::uint32_t U32();
  std::uint64_t Varint();
  std::int64_t Signed();
  double Double();
  std::string_view Str();
  std::string_view Raw(std::size_t size);
  bool Bool();
  ostrel::Variant Value();
  // A varint count of elements that take at least `min_bytes_each` bytes each;
  // fails when the remaining input cannot hold that many.
  std::size_t Count(std::size_t min_bytes_each);
  // A varint that must be below `limit` (an index).
  std::size_t Index(std::size_t limit, const char* what);

  // Steps back over the last `n` bytes read.
  void Unread(std::size_t n) { pos_ -= n; }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  void ExpectEnd(const char* what) const;
  [[noreturn]] void Fail(const char* what) const;

 private:
  void Need(std::size_t n) const;

  std::string_view data_;
  std::size_t pos_ = 0;
};

// Throws the protocol error every malformed message turns into.
[[noreturn]] void ThrowProtocol(std::string what);

}  // namespace corvel::wire
