// The wire format shared by the remote provider and ostrel-server: messages come
// back as they went, whatever pieces they arrive in, and malformed input of any
// kind gives ostrel::Error, never a crash or a read out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "corvel/wire.h"
#include "ostrel/recordset_internal.h"

namespace corvel::wire {
namespace {

using ostrel::ColumnInfo;
using ostrel::DataType;
using ostrel::Variant;

ColumnInfo Column(const char* name, DataType type, std::uint32_t attributes, const char* table) {
  ColumnInfo c;
  c.name = name;
  c.type = type;
  c.attributes = attributes;
  c.base_table = table;
  c.base_column = *table ? name : "";
  c.base_schema = *table ? "main" : "";
  c.native_type = DataTypeName(type);
  return c;
}

std::vector<ColumnInfo> AllTypes() {
  const std::uint32_t nullable = ostrel::kFieldNullable | ostrel::kFieldUpdatable;
  return {
      Column("id", DataType::kInteger, ostrel::kFieldKey | ostrel::kFieldGenerated, "t"),
      Column("flag", DataType::kBoolean, nullable, "t"),
      Column("ratio", DataType::kDouble, ostrel::kFieldNullable, ""),
      Column("price", DataType::kDecimal, nullable, "t"),
      Column("name", DataType::kText, nullable, "t"),
      Column("blob", DataType::kBytes, nullable, "t"),
      Column("at", DataType::kDateTime, nullable, "t"),
  };
}

// Rows: i, alternating edge values, every seventh cell null; into any row sink.
template <typename Sink>
void FillSample(Sink& rs, std::int64_t rows) {
  const std::int64_t ints[] = {0, -1, INT64_MIN, INT64_MAX, 300};
  for (std::int64_t r = 0; r < rows; ++r) {
    rs.AppendInt64(0, r % 5 == 4 ? ints[r % 4] : r);
    rs.AppendBool(1, r % 2);
    if (r % 7 == 3) {
      rs.AppendNull(2);
    } else {
      rs.AppendDouble(2, r % 3 ? -0.5 * r : INFINITY);
    }
    if (r % 11 == 5) {
      rs.AppendValue(3, Variant(std::int64_t{r}));  // converted to the column's type
    } else {
      rs.AppendDecimal(3, r % 2 ? "-12.50" : "0");
    }
    rs.AppendText(4, r % 4 ? "name " + std::to_string(r) : "");
    const std::uint8_t bytes[] = {0, 255, static_cast<std::uint8_t>(r)};
    rs.AppendBytes(5, bytes, r % 3);
    rs.AppendDateTime(6, ostrel::DateTime{-86400000000LL + r});
    rs.EndRow();
  }
}

ostrel::RecordsetPtr Shape() {
  auto rs = std::make_shared<ostrel::Recordset>(AllTypes(), "");
  rs->setSource("SELECT * FROM t");
  return rs;
}

ostrel::RecordsetPtr Sample(std::int64_t rows) {
  auto rs = Shape();
  ostrel::RecordsetLoader load(*rs);
  FillSample(load, rows);
  load.FinishLoad();
  return rs;
}

std::string Encode(const ostrel::Recordset& rs) {
  RecordsetEncoder encoder(rs);
  std::string out;
  while (encoder.Next(out)) {
  }
  return out;
}

ostrel::RecordsetPtr Decode(const std::string& body, std::size_t piece) {
  RecordsetDecoder decoder;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    decoder.Feed(std::string_view(body).substr(at, piece));
  }
  return decoder.Finish();
}

void ExpectSame(const ostrel::Recordset& a, const ostrel::Recordset& b) {
  ASSERT_EQ(a.Columns().size(), b.Columns().size());
  for (std::size_t c = 0; c < a.Columns().size(); ++c) {
    EXPECT_EQ(a.Columns()[c].name, b.Columns()[c].name);
    EXPECT_EQ(a.Columns()[c].type, b.Columns()[c].type);
    EXPECT_EQ(a.Columns()[c].attributes, b.Columns()[c].attributes);
    EXPECT_EQ(a.Columns()[c].base_table, b.Columns()[c].base_table);
    EXPECT_EQ(a.Columns()[c].base_column, b.Columns()[c].base_column);
    EXPECT_EQ(a.Columns()[c].base_schema, b.Columns()[c].base_schema);
    EXPECT_EQ(a.Columns()[c].native_type, b.Columns()[c].native_type);
  }
  EXPECT_EQ(a.ReadOnlyReason(), b.ReadOnlyReason());
  EXPECT_EQ(a.Source(), b.Source());
  EXPECT_EQ(a.MarshalOptions(), b.MarshalOptions());
  ASSERT_EQ(a.RecordCount(), b.RecordCount());
  for (std::int64_t r = 0; r < a.RecordCount(); ++r) {
    for (std::size_t c = 0; c < a.Columns().size(); ++c) {
      ASSERT_EQ(a.ValueAt(r, c), b.ValueAt(r, c)) << "row " << r << " column " << c;
    }
  }
}

// The server streams rows straight from the database through RowFrameWriter: the
// client must get what it would get from the recordset those rows fill.
TEST(WireRecordset, StreamedRowsDecodeAsTheRecordsetTheyWouldFill) {
  for (std::int64_t rows : {0, 1, 20000}) {
    SCOPED_TRACE(rows);
    std::string body;
    std::size_t largest = 0;
    RowFrameWriter writer(rows, [&](std::string_view piece) {
      body.append(piece);
      largest = std::max(largest, piece.size());
    });
    writer.Begin(*Shape());
    FillSample(writer, rows);
    writer.Finish();
    EXPECT_EQ(writer.Rows(), static_cast<std::uint64_t>(rows));
    EXPECT_LT(largest, 2 * kRowsFrameBytes);  // one frame at a time
    ExpectSame(*Sample(rows), *Decode(body, 4096));
  }
}

TEST(WireRecordset, StreamStopsOnTheRowAfterTheLimit) {
  std::string body;
  RowFrameWriter writer(3, [&](std::string_view piece) { body.append(piece); });
  writer.Begin(*Shape());
  FillSample(writer, 3);
  try {
    FillSample(writer, 1);
    FAIL() << "a fourth row passed a limit of 3";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument);
    EXPECT_NE(e.Description().find("more than 3 rows"), std::string::npos) << e.Description();
  }
  // What went out before the limit, ended by an error frame, gives the error.
  body += EncodeErrorFrame(ostrel::kErrInvalidArgument, "too many rows");
  EXPECT_THROW(Decode(body, 7), ostrel::Error);
}

TEST(WireRecordset, ComesBackWholeInAnyPieces) {
  const auto rs = Sample(20000);  // several frames of rows
  const std::string body = Encode(*rs);
  for (std::size_t piece : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    const auto back = Decode(body, piece);
    ExpectSame(*rs, *back);
    EXPECT_FALSE(back->Bof());  // stands on its first row
    EXPECT_EQ(back->Value(0), Variant(std::int64_t{0}));
  }
}

TEST(WireRecordset, EmptyAndReadOnly) {
  auto rs = std::make_shared<ostrel::Recordset>(AllTypes(), "opened without metadata");
  ostrel::RecordsetInternal::FinishLoad(*rs);
  const auto back = Decode(Encode(*rs), 3);
  ExpectSame(*rs, *back);
  EXPECT_TRUE(back->Bof() && back->Eof());
  EXPECT_TRUE(back->IsReadOnly());
}

BatchRequest SampleBatch() {
  BatchRequest b;
  for (std::size_t i = 0; i < b.id.size(); ++i)
    b.id[i] = static_cast<std::uint8_t>(i * 17);
  b.data_source = "orders";
  b.source = "SELECT id, name FROM t";
  b.columns = {{"id", DataType::kInteger}, {"name", DataType::kText}};
  using ostrel::RowOp;
  b.rows = {
      {3,
       RowOp::kUpdate,
       {Variant(3), Variant("new")},
       {Variant(3), Variant("old")},
       {false, true}},
      {4, RowOp::kDelete, {}, {Variant(4), Variant::MakeNull()}, {false, false}},
      {9, RowOp::kInsert, {Variant(), Variant("added")}, {}, {false, true}},
  };
  return b;
}

TEST(WireBatch, RequestComesBackWithOnlyChangedValues) {
  const BatchRequest b = SampleBatch();
  const BatchRequest back = DecodeBatchRequest(EncodeBatchRequest(b, b.rows));
  EXPECT_EQ(back.id, b.id);
  EXPECT_EQ(back.data_source, "orders");
  EXPECT_EQ(back.source, b.source);
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_EQ(back.columns[1].name, "name");
  ASSERT_EQ(back.rows.size(), 3u);
  EXPECT_EQ(back.rows[0].values, b.rows[0].values);
  EXPECT_EQ(back.rows[0].baseline, b.rows[0].baseline);
  EXPECT_EQ(back.rows[0].changed, b.rows[0].changed);
  EXPECT_EQ(back.rows[1].op, ostrel::RowOp::kDelete);
  EXPECT_EQ(back.rows[1].baseline, b.rows[1].baseline);
  EXPECT_EQ(back.rows[2].row_id, 9u);
  EXPECT_TRUE(back.rows[2].baseline.empty());
  EXPECT_EQ(back.rows[2].values[1], Variant("added"));
  EXPECT_EQ(BatchIdText(b.id).size(), 32u);
}

// A batch larger than a frame travels in frames of pending rows of about
// kRowsFrameBytes each, and comes back whole and in order.
TEST(WireBatch, ALargeBatchComesBackAcrossFrames) {
  BatchRequest b = SampleBatch();
  b.rows.clear();
  for (std::int64_t i = 1; i <= 20000; ++i) {
    const std::string name = std::to_string(i);
    b.rows.push_back({static_cast<std::uint64_t>(i),
                      ostrel::RowOp::kUpdate,
                      {Variant(i), Variant("renamed " + name)},
                      {Variant(i), Variant("row " + name)},
                      {false, true}});
  }
  const std::string body = EncodeBatchRequest(b, b.rows);
  std::size_t frames = 0, largest = 0;
  FrameStream stream([&](FrameType type, std::string_view payload) {
    if (type != FrameType::kPending) return;
    ++frames;
    largest = std::max(largest, payload.size());
  });
  stream.Feed(body);
  stream.Finish();
  EXPECT_GT(frames, 4u);
  EXPECT_LT(largest, kRowsFrameBytes + 64);  // closed after the row that filled it
  const BatchRequest back = DecodeBatchRequest(body);
  ASSERT_EQ(back.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < b.rows.size(); ++i) {
    ASSERT_EQ(back.rows[i].row_id, b.rows[i].row_id);
    ASSERT_EQ(back.rows[i].values, b.rows[i].values);
    ASSERT_EQ(back.rows[i].baseline, b.rows[i].baseline);
  }
}

// The data service's decoder reads the same rows as views of the request's bytes,
// a value for every column of every row; written again they make the same request.
TEST(WireBatch, RequestViewsHoldTheSameRowsWithoutCopies) {
  const BatchRequest b = SampleBatch();
  const std::string body = EncodeBatchRequest(b, b.rows);
  const BatchRequestView views = DecodeBatchRequestView(body);
  ASSERT_EQ(views.rows.Size(), b.rows.size());
  BatchRequestWriter again(views);
  for (std::size_t i = 0; i < views.rows.Size(); ++i) {
    const ostrel::PendingRowView v = views.rows[i];
    EXPECT_EQ(v.row_id, b.rows[i].row_id);
    EXPECT_EQ(v.op, b.rows[i].op);
    EXPECT_EQ(v.values.size(), 2u);
    again.Add(v);
  }
  EXPECT_EQ(again.Finish(), body);
  const std::string_view name = views.rows[0].values[1].s;
  EXPECT_EQ(name, "new");
  EXPECT_TRUE(name.data() >= body.data() && name.data() < body.data() + body.size());
  EXPECT_TRUE(views.rows[1].values[1] == views.rows[1].baseline[1]) << "a delete's values";
  EXPECT_EQ(views.rows[2].values[0].type, DataType::kNull) << "an insert's unset value";
}

// A decimal written another way than the usual one reads as the usual text, with
// either decoder.
TEST(WireBatch, ADecimalReadsAsItsUsualText) {
  BatchHead head;
  head.data_source = "d";
  head.source = "t";
  head.columns = {{"price", DataType::kDecimal}};
  std::string body = EncodeBatchRequest(head, {});
  body.resize(body.size() - kFrameHeaderSize - 1);  // its end frame
  Writer w;
  std::size_t frame = w.BeginFrame(FrameType::kPending);
  w.Varint(1);
  w.Varint(7);
  w.U8(static_cast<std::uint8_t>(ostrel::RowOp::kInsert));
  w.U8(1);  // the one column is set
  w.U8(static_cast<std::uint8_t>(DataType::kDecimal));
  w.Str("+01.50");
  w.EndFrame(frame);
  frame = w.BeginFrame(FrameType::kEnd);
  w.Varint(1);
  w.EndFrame(frame);
  body += w.Buffer();
  EXPECT_EQ(DecodeBatchRequestView(body).rows[0].values[0].s, "1.50");
  EXPECT_EQ(DecodeBatchRequest(body).rows[0].values[0], Variant(ostrel::Decimal::Parse("1.50")));
}

TEST(WireBatch, RepliesComeBack) {
  const std::vector<ostrel::RowAck> acks = {{9, {{0, Variant(41)}}}, {3, {}}};
  const BatchReply applied = DecodeBatchReply(EncodeAcks(acks));
  EXPECT_FALSE(applied.conflicts);
  ASSERT_EQ(applied.acks.size(), 2u);
  EXPECT_EQ(applied.acks[0].row_id, 9u);
  EXPECT_EQ(applied.acks[0].server_values[0].second, Variant(41));

  const auto conflicts = Sample(3);
  const BatchReply conflicted = DecodeBatchReply(EncodeConflicts(*conflicts));
  ASSERT_TRUE(conflicted.conflicts);
  ExpectSame(*conflicts, *conflicted.conflicts);

  try {
    DecodeBatchReply(EncodeError(ostrel::kErrConflict, "2 rows conflicted"));
    FAIL() << "an error message must throw";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConflict);
    EXPECT_EQ(e.Description(), "2 rows conflicted");
  }
}

// Every message kind, with the decoder that reads it.
struct Message {
  const char* name;
  std::string body;
  std::function<void(const std::string&)> decode;
};

std::vector<Message> Messages() {
  auto recordset = [](const std::string& s) { Decode(s, 5); };
  auto reply = [](const std::string& s) { DecodeBatchReply(s); };
  return {
      {"open", EncodeOpenRequest({"orders", "t", true}),
       [](const std::string& s) { DecodeOpenRequest(s); }},
      {"batch", EncodeBatchRequest(SampleBatch(), SampleBatch().rows),
       [](const std::string& s) { DecodeBatchRequest(s); }},
      {"batch as views", EncodeBatchRequest(SampleBatch(), SampleBatch().rows),
       [](const std::string& s) { DecodeBatchRequestView(s); }},
      {"recordset", Encode(*Sample(4)), recordset},
      {"acks", EncodeAcks({{9, {{0, Variant(41)}, {1, Variant("x")}}}}), reply},
      {"conflicts", EncodeConflicts(*Sample(2)), reply},
  };
}

TEST(WireMalformed, EveryTruncationIsAProtocolError) {
  for (const Message& m : Messages()) {
    for (std::size_t n = 0; n < m.body.size(); ++n) {
      try {
        m.decode(m.body.substr(0, n));
        ADD_FAILURE() << m.name << " cut to " << n << " bytes decoded";
      } catch (const ostrel::Error& e) {
        EXPECT_EQ(e.Number(), ostrel::kErrProtocol) << m.name << " cut to " << n;
      }
    }
  }
}

TEST(WireMalformed, EveryCorruptedByteDecodesOrThrowsError) {
  for (const Message& m : Messages()) {
    for (std::size_t at = 0; at < m.body.size(); ++at) {
      for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
        std::string bad = m.body;
        bad[at] = static_cast<char>(bad[at] ^ flip);
        try {
          m.decode(bad);
        } catch (const ostrel::Error&) {
        } catch (const std::exception& e) {
          ADD_FAILURE() << m.name << " byte " << at << ": " << e.what();
        }
      }
    }
  }
}

TEST(WireMalformed, ForeignAndNewerMessagesAreNamed) {
  const struct {
    std::string body;
    const char* says;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", "preamble"},
      {std::string("OSTW\x02", 5), "version 2"},
      {EncodeOpenRequest({"a", "b", false}) + "extra", "follows the end"},
      {std::string("OSTW\x01", 5) + "E\xff\xff\xff\x7f", "larger than"},
  };
  for (const auto& c : cases) {
    try {
      DecodeOpenRequest(c.body);
      ADD_FAILURE() << c.says;
    } catch (const ostrel::Error& e) {
      EXPECT_EQ(e.Number(), ostrel::kErrProtocol);
      EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
    }
  }
}

}  // namespace
}  // namespace corvel::wire

namespace corvel::wire {
namespace {

// A batch of `rows` inserts over `ncols` columns, each setting the first value: a
// few bytes on the wire, a value per column once decoded. Written frame by frame,
// so that the test itself does not hold the decoded rows.
std::string WideInserts(std::size_t rows, std::size_t ncols) {
  BatchHead head;
  head.data_source = "d";
  head.source = "t";
  for (std::size_t c = 0; c < ncols; ++c)
    head.columns.push_back({"c" + std::to_string(c), DataType::kInteger});
  std::string body = EncodeBatchRequest(head, {});
  body.resize(body.size() - kFrameHeaderSize - 1);  // its end frame
  Writer w;
  std::size_t frame = w.BeginFrame(FrameType::kPending);
  w.Varint(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    w.Varint(r + 1);
    w.U8(static_cast<std::uint8_t>(ostrel::RowOp::kInsert));
    for (std::size_t byte = 0; byte < (ncols + 7) / 8; ++byte)
      w.U8(byte == 0 ? 1 : 0);
    w.Value(Variant(std::int64_t{1}));
  }
  w.EndFrame(frame);
  frame = w.BeginFrame(FrameType::kEnd);
  w.Varint(rows);
  w.EndFrame(frame);
  return body + w.Buffer();
}

TEST(WireBatchLimits, DecodingCostsNoMoreThanTheRequestsSizeAllows) {
  // Within the budget the rows decode; 20,000 rows of 1,000 columns would take
  // 800 MB from a request of some 2.5 MB, and are refused before most are made.
  EXPECT_EQ(DecodeBatchRequest(WideInserts(100, 1000)).rows.size(), 100u);
  const std::string wide = WideInserts(20000, 1000);
  try {
    DecodeBatchRequest(wide);
    ADD_FAILURE() << "decoded " << wide.size() << " bytes into 800 MB";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument) << e.Description();
    EXPECT_NE(e.Description().find("send fewer changes"), std::string::npos) << e.Description();
  }
  try {
    DecodeBatchRequestView(wide);
    ADD_FAILURE() << "decoded " << wide.size() << " bytes into views of 800 MB";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument) << e.Description();
  }
  BatchLimits rows;
  rows.max_rows = 99;
  EXPECT_THROW(DecodeBatchRequest(WideInserts(100, 2), rows), ostrel::Error);
  EXPECT_THROW(DecodeBatchRequestView(WideInserts(100, 2), rows), ostrel::Error);
}

TEST(WireBatchLimits, TheHeadIsCheckedBeforeAnyRowIsDecoded) {
  std::string body = WideInserts(3, 2);
  const std::size_t rows_at = WideInserts(0, 2).size() - kFrameHeaderSize - 1;  // without E
  body[rows_at + kFrameHeaderSize + 5 + 1] = 9;  // the first row's change: unknown
  try {
    DecodeBatchRequest(body);
    ADD_FAILURE() << "a change of kind 9 decoded";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrProtocol) << e.Description();
  }
  BatchLimits limits;
  std::string seen;
  limits.check_head = [&](const BatchHead& head) {
    seen = head.source;
    throw ostrel::Error(ostrel::kErrAccessDenied, "refused");
  };
  try {
    DecodeBatchRequest(body, limits);
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrAccessDenied) << e.Description();
  }
  EXPECT_EQ(seen, "t");
}

TEST(WireRecordset, ARowLargerThanAFrameIsRefusedBeforeItIsWritten) {
  ostrel::Recordset shape({Column("a", DataType::kText, ostrel::kFieldNullable, ""),
                           Column("b", DataType::kText, ostrel::kFieldNullable, "")},
                          "");
  std::size_t emitted = 0;
  RowFrameWriter writer(10, [&](std::string_view piece) { emitted += piece.size(); });
  writer.Begin(shape);
  const std::string part(kMaxFramePayload / 8 * 5, 'x');
  writer.AppendText(0, part);
  try {
    writer.AppendText(1, part);
    ADD_FAILURE() << "wrote a frame no reader takes";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument);
    EXPECT_NE(e.Description().find("Row 1"), std::string::npos) << e.Description();
  }
  EXPECT_LT(emitted, kMaxFramePayload);
}

}  // namespace
}  // namespace corvel::wire
