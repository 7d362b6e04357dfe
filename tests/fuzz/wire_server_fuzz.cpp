// Fuzz target for what ostrel-server decodes: open and batch requests. Any body
// either decodes or fails with an ostrel::Error (a protocol error, or the error an
// error frame carries); a body that decodes encodes to a message that decodes to the
// same request again, and decodes to the same rows as views.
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

// The data service's decoder, which reads the rows as views of the body, takes
// the same requests and reads the same rows, unless its budget for decoded rows
// (which counts views, not values) ends earlier or later.
void ViewsAgree(std::string_view body) {
  wire::BatchRequest rows;
  wire::BatchRequestView views;
  std::int32_t rows_failed = 0, views_failed = 0;
  try {
    rows = wire::DecodeBatchRequest(body);
  } catch (const ostrel::Error& e) {
    rows_failed = e.Number();
  }
  try {
    views = wire::DecodeBatchRequestView(body);
  } catch (const ostrel::Error& e) {
    views_failed = e.Number();
  }
  if (rows_failed != views_failed) {
    Check(rows_failed == ostrel::kErrInvalidArgument || views_failed == ostrel::kErrInvalidArgument,
          "both decoders take the same requests");
    return;
  }
  if (rows_failed || rows.outcome_query) return;
  Check(views.rows.Size() == rows.rows.size(), "the views hold every row");
  wire::BatchRequestWriter again(views);
  for (std::size_t i = 0; i < views.rows.Size(); ++i)
    again.Add(views.rows[i]);
  Check(again.Finish() == wire::EncodeBatchRequest(rows, rows.rows),
        "the views hold the same rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  OpenRoundTrip(body);
  BatchRoundTrip(body);
  ViewsAgree(body);
  return 0;
}
