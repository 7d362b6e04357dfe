// Ostrel's wire format (version 1): the messages the remote provider and
// ostrel-server exchange over HTTP. Every body starts with the preamble "OSTW" and
// a version byte, then frames (see wire_codec.h) up to an end frame, or an error
// frame that ends the message early.
//
//   open request:   O{data source, record source, fetch metadata} E
//   batch request:  B{id, data source, record source, columns}
//                   P{pending rows}... E{row count}
//   recordset:      S{columns, read-only reason, source, marshal options}
//                   R{rows}... E{row count}; between R frames W{column, type} widens a
//                   column for the rows after it (a loader met a value the column's
//                   type could not hold)
//   outcome request: Q{id, data source} E{0}
//   batch reply:    A{acknowledgements} E  |  C S R... E (conflicts)  |  X
//   outcome reply:  A{acknowledgements} E (applied)  |  N E{0} (not applied)  |  X
//   error:          X{number, description}
//
// Values carry a type tag; counts and lengths are varints; integers and date-times
// are zigzag varints, so small values take one or two bytes. Rows of a recordset
// travel in frames of about kRowsFrameBytes, so neither side holds the encoded
// recordset whole. Under adMarshalModifiedOnly only pending rows travel; an
// update carries its baseline and only its changed values.
//
// Decoders check everything and throw ostrel::Error(kErrProtocol) for malformed
// input; an error frame throws ostrel::Error with the number and description it
// carries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/provider.h"
#include "corvel/wire_codec.h"
#include "ostrel/recordset.h"

namespace corvel::wire {

constexpr std::uint8_t kVersion = 1;
constexpr int kDefaultPort = 8470;  // ostrel-server's port when none is given
constexpr std::size_t kPreambleSize = 5;
constexpr std::size_t kRowsFrameBytes = 64 << 10;
// Where a batch request holds its id: first in the head frame.
constexpr std::size_t kBatchIdOffset = kPreambleSize + kFrameHeaderSize;

using BatchId = std::array<std::uint8_t, 16>;
std::string BatchIdText(const BatchId& id);  // 32 lowercase hex digits
BatchId NewBatchId();                        // 128 bits from the system's random source

struct OpenRequest {
  std::string data_source;
  std::string source;
  bool fetch_metadata = false;
};

struct BatchColumn {
  std::string name;
  ostrel::DataType type = ostrel::DataType::kText;
};

struct BatchHead {
  BatchId id{};
  std::string data_source;
  std::string source;
  std::vector<BatchColumn> columns;
};

struct BatchRequest : BatchHead {
  // An outcome request: no source, columns or rows; the service answers what became
  // of the batch `id` and makes sure that a batch not applied by now never will be.
  bool outcome_query = false;
  // Decoded rows: an insert has values (null where not set) and no baseline;
  // an update its baseline and values; a delete or unchanged row its baseline only.
  std::vector<ostrel::PendingRow> rows;
};

// A batch's answer (acks or conflicts), or for an outcome request, not applied.
struct BatchReply : BatchAnswer {
  bool not_applied = false;  // an outcome reply: the batch never applied
};

std::string EncodeOpenRequest(const OpenRequest& request);
OpenRequest DecodeOpenRequest(std::string_view body);
std::string EncodeBatchRequest(const BatchHead& head, const std::vector<ostrel::PendingRow>& rows);

// Encodes a batch request a row at a time, for a sender that reads its rows as it
// goes rather than holding them all: the same bytes as EncodeBatchRequest of the
// rows added.
class BatchRequestWriter {
 public:
  explicit BatchRequestWriter(const BatchHead& head);
  void Add(const ostrel::PendingRowView& row);
  void Add(const ostrel::PendingRow& row);  // written as a view of its values
  const BatchId& Id() const { return id_; }
  // The whole request; the writer is done with.
  std::string Finish();

 private:
  Writer w_;
  ostrel::PendingRowViews one_;  // the PendingRow being added, as a view
  BatchId id_;
  std::size_t columns_;
  std::size_t frame_ = 0;  // where the open frame of rows starts in w_
  std::size_t count_at_ = 0;
  std::uint64_t frame_rows_ = 0;  // 0: no frame open
  std::uint64_t rows_ = 0;
};
// Writes `id` into an encoded batch request in place of the id it holds.
void SetBatchId(std::string& body, const BatchId& id);
std::string EncodeOutcomeRequest(const BatchId& id, const std::string& data_source);

// What decoding a batch request from a client may cost: `check_head` sees the head
// (data source, record source, columns) before any row is decoded and throws to
// refuse it; no more than `max_rows` rows are decoded; and the decoded rows take
// at most kDecodedBytesPerByte times the body's size plus kDecodedBytesSlack of
// memory (an insert row of many unset columns costs the sender a bit per column,
// the decoder a value per column). Past a limit it throws ostrel::Error
// (kErrInvalidArgument) before allocating the row that would pass it.
struct BatchLimits {
  static constexpr std::size_t kDecodedBytesPerByte = 64;
  static constexpr std::size_t kDecodedBytesSlack = 16u << 20;
  std::function<void(const BatchHead&)> check_head;
  std::uint64_t max_rows = UINT64_MAX;
};
// A batch or an outcome request (outcome_query tells which; an outcome request
// has no head for `check_head` and no rows).
BatchRequest DecodeBatchRequest(std::string_view body, const BatchLimits& limits = {});

// The same rows as views of the request's bytes, for the data service, which
// sends them as they came: no value is copied, so `body` must outlive the rows.
// Every row has values for every column (a delete's are its baseline), as a
// recordset's pending rows read as views have.
struct BatchRequestView : BatchHead {
  bool outcome_query = false;
  ostrel::PendingRowViews rows;
  std::deque<std::string> texts;  // decimals the body wrote other than the usual way
};
BatchRequestView DecodeBatchRequestView(std::string_view body, const BatchLimits& limits = {});

std::string EncodeAcks(const std::vector<ostrel::RowAck>& acks);
std::string EncodeConflicts(const ostrel::Recordset& conflicts);
std::string EncodeNotApplied();
std::string EncodeError(std::int32_t number, std::string_view description);
// The error frame alone, to end a message already under way.
std::string EncodeErrorFrame(std::int32_t number, std::string_view description);
BatchReply DecodeBatchReply(std::string_view body);
// The error of an error message; kErrProtocol when `body` is not one.
ostrel::Error DecodeError(std::string_view body);

// Streams a recordset: each call of Next appends the next piece of the message
// (preamble and columns first, then frames of rows, then the end frame) and
// returns false once the whole message has been produced.
class RecordsetEncoder {
 public:
  explicit RecordsetEncoder(const ostrel::Recordset& rs) : rs_(rs) {}
  bool Next(std::string& out);

 private:
  const ostrel::Recordset& rs_;
  std::int64_t next_row_ = -1;  // -1: columns not written yet
  bool done_ = false;
};

// Encodes a recordset message as a loader reads the rows, with the loading calls
// of ostrel::Recordset (see row_cursor.h), so that the rows go from the database
// cursor into frames without a recordset in between. Begin hands the preamble
// and column list to `emit`; each frame of rows goes to `emit` once it holds
// about kRowsFrameBytes, and Finish sends the last one and the end frame. It holds
// at most one frame, and gives the same bytes as RecordsetEncoder does for the
// recordset the same calls would fill (but for W frames, which it never writes).
// A row that would make a frame larger than kMaxFramePayload, which no reader
// takes, fails with ostrel::Error (kErrInvalidArgument) before it is written.
class RowFrameWriter {
 public:
  using Emit = std::function<void(std::string_view)>;
  // EndRow throws ostrel::Error(kErrInvalidArgument) on the row after `max_rows`.
  RowFrameWriter(std::uint64_t max_rows, Emit emit) : max_rows_(max_rows), emit_(std::move(emit)) {}
  // `shape`: an empty recordset with the message's columns, reason and source.
  void Begin(const ostrel::Recordset& shape);
  void AppendNull(std::size_t) { w_.U8(static_cast<std::uint8_t>(ostrel::DataType::kNull)); }
  void AppendBool(std::size_t, bool v);
  void AppendInt64(std::size_t, std::int64_t v);
  void AppendDouble(std::size_t, double v);
  void AppendDecimal(std::size_t, std::string_view text);
  void AppendText(std::size_t, std::string_view v);
  void AppendBytes(std::size_t, const std::uint8_t* data, std::size_t size);
  void AppendDateTime(std::size_t, ostrel::DateTime v);
  void AppendValue(std::size_t, const ostrel::Variant& v);
  // Ends the frame before the row being written and sends a W frame.
  void WidenColumn(std::size_t col, ostrel::DataType type);
  void EndRow();
  void Finish();
  std::uint64_t Rows() const { return rows_; }

 private:
  void OpenFrame();
  void CloseFrame();
  // Fails when `size` more bytes would make a frame larger than a reader takes.
  void Room(std::size_t size) const;

  Writer w_;
  std::size_t frame_ = 0;  // where the open frame of rows starts in w_
  std::size_t row_ = 0;    // where the row being written starts in w_
  std::size_t count_at_ = 0;
  std::uint64_t frame_rows_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t max_rows_;
  Emit emit_;
};

// Splits a message arriving in pieces into frames, checking the preamble first.
class FrameStream {
 public:
  using OnFrame = std::function<void(FrameType, std::string_view)>;
  explicit FrameStream(OnFrame on_frame) : on_frame_(std::move(on_frame)) {}
  void Feed(std::string_view data);
  // Throws unless the end frame arrived.
  void Finish() const;
  bool Ended() const { return ended_; }

 private:
  std::size_t Consume(std::string_view data);

  OnFrame on_frame_;
  std::string pending_;
  bool preamble_seen_ = false;
  bool ended_ = false;
};

class RecordsetBuilder;

// Builds a recordset from a recordset message arriving in pieces; an error
// message throws its error from Feed.
class RecordsetDecoder {
 public:
  RecordsetDecoder();
  ~RecordsetDecoder();
  void Feed(std::string_view data) { stream_.Feed(data); }
  // The recordset, standing on its first row. Throws unless the message ended.
  ostrel::RecordsetPtr Finish();

 private:
  std::unique_ptr<RecordsetBuilder> builder_;
  FrameStream stream_;
};

}  // namespace corvel::wire
