// Request bodies: see request_body.h.
#include "request_body.h"

#include <zlib.h>

#include <memory>

#include "data_service.h"

namespace ostrel::server {
namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale: "GZip" compares equal to
// "gzip".
std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return Trim(s);
}

// Frees what zlib allocated for the stream, not the z_stream itself, which lives on Inflate's
// stack.
struct InflateEnd {
  void operator()(z_stream* z) const { inflateEnd(z); }
};

[[noreturn]] void TooLarge(std::size_t limit) {
  throw RequestError(413, ostrel::kErrInvalidArgument,
                     "The request body expands to more than the data service's limit of " +
                         std::to_string(limit) + " bytes; send fewer changes at a time.");
}

std::string Inflate(const std::string& body, bool gzip, std::size_t limit) {
  z_stream z{};
  // 16 + 15: a gzip wrapper; 15: zlib's own (what HTTP calls deflate).
  if (inflateInit2(&z, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
    throw ostrel::Error(ostrel::kErrGeneric, "cannot start inflating a request body");
  }
  // Taken only after inflateInit2 succeeded, so that every later throw still ends the stream.
  const std::unique_ptr<z_stream, InflateEnd> end(&z);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char piece[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    // Also catches Z_BUF_ERROR, which inflate returns when it can make no progress, as for an
    // empty body.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      throw RequestError(400, ostrel::kErrProtocol,
                         "The request body is not the compressed data its Content-Encoding "
                         "says.");
    }
    const std::size_t n = sizeof piece - z.avail_out;
    // Checked before the append, so `out` never passes `limit`: with 100000, the first 65536 bytes
    // fit, and a second full piece (131072) throws 413. Exactly `limit` bytes pass.
    if (out.size() + n > limit) TooLarge(limit);
    out.append(piece, n);
    // Input ran out with no output and no end of stream, as after a partial header.
    if (rc == Z_OK && n == 0 && z.avail_in == 0) {
      throw RequestError(400, ostrel::kErrProtocol, "The compressed request body is cut short.");
    }
  }
  return out;
}

}  // namespace

// Must list the same names as DecodeContent.
bool KnownEncoding(const std::string& encoding) {
  const std::string e = Lower(encoding);
  return e.empty() || e == "identity" || e == "gzip" || e == "x-gzip" || e == "deflate";
}

std::string DecodeContent(std::string body, const std::string& encoding, std::size_t limit) {
  const std::string e = Lower(encoding);
  // `limit` is not applied to a plain body here.
  if (e.empty() || e == "identity") return body;
  if (e == "gzip" || e == "x-gzip" || e == "deflate") return Inflate(body, e != "deflate", limit);
  throw RequestError(
      415, ostrel::kErrProtocol,
      "The data service takes request bodies plain, gzip or deflate, not '" + encoding + "'.");
}

}  // namespace ostrel::server
