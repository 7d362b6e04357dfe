// The remote provider's HTTP transport: see http_client.h.
#include "database/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "ostrel/server_call.h"

namespace corvel {
namespace {

// Sends one POST at a time over a single libcurl handle and streams the reply to the caller's
// functions. The constructor sets what stays the same for the handle's life; Post adds the URL,
// the body and a Transfer on its own stack. While Post blocks, libcurl calls OnData with body
// bytes and OnProgress to check for cancelling and silence, and both report back through that
// Transfer. Post then rethrows what a callback caught, or turns libcurl's result into an Outcome.
constexpr std::size_t kMaxErrorBody = 1 << 20;
using Clock = std::chrono::steady_clock;

// curl_global_init has to run before other libcurl use, so clients made at the same time on
// several threads meet at one once_flag.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpClient::HttpClient(std::string base_url, const std::string& token, HttpTimeouts timeouts,
                       const std::string& ca_file)
    : base_url_(std::move(base_url)), timeouts_(timeouts) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) throw std::bad_alloc();
  curl_ = curl;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-ostrel");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Expect:");  // send the body without waiting for 100
  headers_ = headers;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes into this buffer for as long as the handle lives, so detail_ must not be
  // resized or reassigned afterwards.
  detail_.assign(CURL_ERROR_SIZE, '\0');
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail_.data());
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect_seconds));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed: it ends as a status other than 200, with its body in error_body.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient::OnData);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpClient::OnProgress);
  // Without this libcurl would not call OnProgress, and neither cancelling nor the silence limit
  // would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpClient::~HttpClient() {
  // The handle still points at the header list, so it goes first.
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

HttpClient::Outcome HttpClient::Post(const char* path, const std::string& body, const Start& start,
                                     const Take& take) {
  CURL* curl = static_cast<CURL*>(curl_);
  Transfer t{this, start, take, {}, false, nullptr, 0, Clock::now(), false};
  const std::string url = base_url_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy the body, which must outlive the perform call; the explicit size lets it
  // hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(curl);
  // t dies with this call, so the handle must not keep pointers to it.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  // libcurl closes a connection whose reply was not read to its end.
  if (t.failure) std::rethrow_exception(t.failure);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    t.outcome.status = static_cast<int>(status);
    return t.outcome;
  }
  // A timeout counts as no connection only when OnProgress saw no byte move.
  t.outcome.no_connection = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                            (rc == CURLE_OPERATION_TIMEDOUT && t.moved == 0);
  if (t.silent_too_long) {
    t.outcome.transport_error = "no data for " + std::to_string(timeouts_.silence_seconds) + " s";
  } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    // "SSL certificate problem: self-signed certificate", or the host it is not for.
    t.outcome.certificate_refused = true;
    t.outcome.transport_error = detail_.c_str();
    if (t.outcome.transport_error.empty()) t.outcome.transport_error = curl_easy_strerror(rc);
  } else {
    t.outcome.transport_error = curl_easy_strerror(rc);
  }
  // OnData may have stored 200 before the reply broke off; 0 tells the caller that no complete
  // reply came.
  t.outcome.status = 0;
  return t.outcome;
}

// Exceptions must not cross libcurl's C code, so they are kept in failure; returning 0 for a piece
// with bytes makes libcurl stop, and Post rethrows.
std::size_t HttpClient::OnData(char* data, std::size_t size, std::size_t n, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::size_t bytes = size * n;
  t->last_moved = Clock::now();
  if (!t->started) {
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(t->client->curl_), CURLINFO_RESPONSE_CODE, &status);
    t->outcome.status = static_cast<int>(status);
    t->started = true;
    if (status == 200) {
      try {
        t->start();
      } catch (...) {
        t->failure = std::current_exception();
        return 0;
      }
    }
  }
  if (t->outcome.status != 200) {
    auto& e = t->outcome.error_body;
    // The size never passes the cap, so the subtraction cannot wrap: with 1048000 bytes held, a
    // 4096-byte piece adds 576 and later ones add none.
    e.append(data, std::min(bytes, kMaxErrorBody - e.size()));
    return bytes;  // read on to the end, so that the connection stays usable
  }
  try {
    t->take(std::string_view(data, bytes));
    return bytes;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

int HttpClient::OnProgress(void* transfer, long long /*down_total*/, long long down_now,
                           long long /*up_total*/, long long up_now) {
  auto* t = static_cast<Transfer*>(transfer);
  if (const ServerCall* call = ServerCall::Current(); call && call->Cancelled()) return 1;
  const Clock::time_point now = Clock::now();
  if (down_now + up_now != t->moved) {
    t->moved = down_now + up_now;
    t->last_moved = now;
    return 0;
  }
  // OnProgress is also called while nothing moves, which is how silence is noticed; returning 1
  // aborts the transfer.
  if (now - t->last_moved < std::chrono::seconds(t->client->timeouts_.silence_seconds)) return 0;
  t->silent_too_long = true;
  return 1;
}

}  // namespace corvel
