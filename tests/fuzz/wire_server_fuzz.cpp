// Fuzz target for what ostrel-server decodes: open and batch requests. Any body
// either decodes or fails with an ostrel::Error (a protocol error, or the error an
// error frame carries); a body that decodes encodes to a message that decodes to the
// same request again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvel/wire.h"
#include "fuzz_check.h"
#include "ostrel/error.h"

namespace {

namespace wire = corvel::wire;
using ostrel::fuzz::Check;

void OpenRoundTrip(std::string_view body) {
  wire::OpenRequest request;
  try {
    request = wire::DecodeOpenRequest(body);
  } catch (const ostrel::Error&) {
    return;
  }
  const std::string encoded = wire::EncodeOpenRequest(request);
  const wire::OpenRequest again = wire::DecodeOpenRequest(encoded);
  Check(again.data_source == request.data_source && again.source == request.source &&
            again.fetch_metadata == request.fetch_metadata,
        "an open request survives a round trip");
}

void BatchRoundTrip(std::string_view body) {
  wire::BatchRequest request;
  try {
    request = wire::DecodeBatchRequest(body);
  } catch (const ostrel::Error&) {
    return;
  }
  const std::string encoded = wire::EncodeBatchRequest(request, request.rows);
  const wire::BatchRequest again = wire::DecodeBatchRequest(encoded);
  Check(again.rows.size() == request.rows.size(), "a batch keeps its rows");
  Check(wire::EncodeBatchRequest(again, again.rows) == encoded,
        "a batch request survives a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  OpenRoundTrip(body);
  BatchRoundTrip(body);
  return 0;
}
