// Request bodies as the data service reads them: a body sent with
// Content-Encoding gzip (or deflate) is inflated here, counting the decoded bytes
// against the same limit as a plain body, so that a small compressed body cannot
// expand into memory without bound.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel::server {

// `body` decoded as `encoding` says ("", "identity", "gzip", "x-gzip" or
// "deflate"); a plain body is handed back, not copied. Throws RequestError: 413
// when the decoded body would pass `limit`, 400 for a body that is not what its
// encoding says, 415 for another encoding.
std::string DecodeContent(std::string body, const std::string& encoding, std::size_t limit);

// Whether DecodeContent takes `encoding`: the header alone can be refused.
bool KnownEncoding(const std::string& encoding);

}  // namespace ostrel::server
