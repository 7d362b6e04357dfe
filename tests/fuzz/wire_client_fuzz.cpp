// Fuzz target for what the remote provider decodes: recordset messages (fed whole
// and in small pieces, as they arrive from a chunked reply), batch replies and error
// messages. Any body either decodes or fails with an ostrel::Error; both ways of
// feeding agree; what decodes encodes to a message that decodes to the same again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvel/wire.h"
#include "fuzz_check.h"
#include "ostrel/error.h"

namespace {

namespace wire = corvel::wire;
using ostrel::fuzz::Check;

std::string Encode(const ostrel::Recordset& rs) {
  std::string out;
  wire::RecordsetEncoder encoder(rs);
  while (encoder.Next(out)) {
  }
  return out;
}

// The re-encoded recordset, or nothing when the body is refused.
std::optional<std::string> DecodeRecordset(std::string_view body, std::size_t piece) {
  try {
    wire::RecordsetDecoder decoder;
    for (std::size_t at = 0; at < body.size(); at += piece)
      decoder.Feed(body.substr(at, piece));
    return Encode(*decoder.Finish());
  } catch (const ostrel::Error&) {
    return std::nullopt;
  }
}

void RecordsetRoundTrip(std::string_view body) {
  const std::optional<std::string> whole =
      DecodeRecordset(body, std::max<std::size_t>(body.size(), 1));
  const std::optional<std::string> pieces = DecodeRecordset(body, 7);
  Check(whole == pieces, "a recordset decodes the same whole and in pieces");
  if (!whole) return;
  Check(DecodeRecordset(*whole, whole->size()) == whole, "a recordset survives a round trip");
}

void BatchReplyRoundTrip(std::string_view body) {
  wire::BatchReply reply;
  try {
    reply = wire::DecodeBatchReply(body);
  } catch (const ostrel::Error&) {
    return;
  }
  const std::string encoded =
      reply.conflicts ? wire::EncodeConflicts(*reply.conflicts) : wire::EncodeAcks(reply.acks);
  const wire::BatchReply again = wire::DecodeBatchReply(encoded);
  const std::string twice =
      again.conflicts ? wire::EncodeConflicts(*again.conflicts) : wire::EncodeAcks(again.acks);
  Check(twice == encoded, "a batch reply survives a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  RecordsetRoundTrip(body);
  BatchReplyRoundTrip(body);
  (void)wire::DecodeError(body);
  return 0;
}
