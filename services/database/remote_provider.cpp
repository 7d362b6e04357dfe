// The remote provider: see remote_provider.h.
#include "database/remote_provider.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "corvel/wire.h"
#include "database/http_client.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

[[noreturn]] void BadAddress(const std::string& server) {
  // A value with user information is not repeated: it may hold a password.
  const std::string shown = server.find('@') == std::string::npos ? " '" + server + "'" : "";
  throw ostrel::Error(ostrel::kErrInvalidArgument,
                      "Server" + shown +
                          " is not a data service address; use http://host[:port], "
                          "https://host[:port] or a machine name.");
}

wire::BatchId ParseBatchId(const std::string& text) {
  wire::BatchId id{};
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  bool ok = text.size() == 2 * id.size();
  for (std::size_t i = 0; ok && i < id.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    id[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (!ok)
    throw ostrel::Error(ostrel::kErrInvalidArgument,
                        "A batch id is 32 lowercase hex digits; '" + text + "' is not one.");
  return id;
}

std::string CaFile() {
  const char* ca = std::getenv("OSTREL_CA_FILE");
  return ca ? ca : "";
}

class RemoteProvider : public Provider {
 public:
  explicit RemoteProvider(const ConnectionSettings& settings)
      : address_(ParseServerAddress(settings.server)),
        data_source_(settings.connect),
        fetch_metadata_(settings.fetch_metadata),
        token_(settings.token),
        timeouts_(settings.timeouts) {
    if (token_.empty()) {
      throw ostrel::Error(ostrel::kErrAccessDenied,
                          "No access token for the data service at " + address_.Url() +
                              ": set it with Database::setToken or the environment variable "
                              "OSTREL_TOKEN.");
    }
    // 0 waits without limit, which libcurl has no word for: a day stands for it.
    auto limit = [](int seconds) { return seconds > 0 ? seconds : 86400; };
    client_ = std::make_unique<HttpClient>(address_.Url(), token_,
                                           HttpTimeouts{limit(settings.timeouts.connect_seconds),
                                                        limit(settings.timeouts.silence_seconds)},
                                           CaFile());
  }

  ostrel::RecordsetPtr OpenRecordset(const std::string& source) override {
    const std::string body = wire::EncodeOpenRequest({data_source_, source, fetch_metadata_});
    std::unique_ptr<wire::RecordsetDecoder> decoder;
    Send(
        "/v1/open", body, [&] { decoder = std::make_unique<wire::RecordsetDecoder>(); },
        [&](std::string_view chunk) { decoder->Feed(chunk); });
    return decoder->Finish();
  }

  BatchResult SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                        BatchJournal* /*journal*/) override {
    if (in_doubt_) Resolve(&rs);
    const RowSource from{rs.Columns(), rs.ReadOnlyReason(), rs.Source(), false};
    BatchResult sent = watcher_ || affect == ostrel::adAffectCurrent
                           ? PostBatch(from, ChangedRows(rs, affect), &rs)
                           : PostRead(from, rs, affect);
    if (sent.Ok() && sent->Applied())
      OnCallingThread([&] { ostrel::RecordsetInternal::Acknowledge(rs, sent->acks); });
    return sent;
  }

  // The server keeps its own journal, so `journal` must be null here.
  BatchResult SendRows(const RowSource& from, const ostrel::PendingRowViews& rows,
                       BatchJournal* /*journal*/) override {
    if (in_doubt_) Resolve(nullptr);
    std::vector<ostrel::PendingRow> copies;
    for (std::size_t r = 0; r < rows.Size(); ++r)
      copies.push_back(rows[r].Copy());
    return PostBatch(from, std::move(copies), nullptr);
  }

  void RecordsetChanged() override {
    if (in_doubt_) in_doubt_->from = nullptr;
  }

  void setBatchWatcher(BatchWatcher watcher) override { watcher_ = std::move(watcher); }

  // The outcome request for a batch sent by this or an earlier process.
  bool BatchOutcome(const std::string& batch_id, const std::vector<ostrel::PendingRow>& rows,
                    std::vector<ostrel::RowAck>& acks) override {
    const wire::BatchId id = ParseBatchId(batch_id);
    const wire::BatchReply answer = wire::DecodeBatchReply(
        PostWhole("/v1/batch", wire::EncodeOutcomeRequest(id, data_source_)));
    if (in_doubt_ && in_doubt_->id == id) in_doubt_.reset();
    if (answer.not_applied) return false;
    if (answer.conflicts) wire::ThrowProtocol("the data service answered an outcome as a batch");
    std::size_t columns = 0;
    for (const ostrel::PendingRow& row : rows)
      columns = std::max(columns, row.values.size());
    CheckAcks(answer.acks, SortedIds(rows), columns);
    acks = answer.acks;
    return true;
  }

 private:
  wire::BatchHead Head(const RowSource& from) const {
    wire::BatchHead head{wire::NewBatchId(), data_source_, from.source, {}};
    for (const ostrel::ColumnInfo& c : from.columns)
      head.columns.push_back({c.name, c.type});
    return head;
  }

  // Sends `rows` as a batch of a new id: the service's answer.
  BatchResult PostBatch(const RowSource& from, std::vector<ostrel::PendingRow> rows,
                        const ostrel::Recordset* rs) {
    if (std::none_of(rows.begin(), rows.end(),
                     [](const auto& r) { return r.op != ostrel::RowOp::kUnchanged; }))
      return BatchAnswer{};
    const std::vector<std::uint64_t> ids = SortedIds(rows);
    wire::BatchRequestWriter writer(Head(from));
    for (const ostrel::PendingRow& row : rows)
      writer.Add(row);
    if (watcher_) watcher_(wire::BatchIdText(writer.Id()), rows);
    return Post(
        writer, ids, from.columns.size(), [&] { return std::move(rows); }, rs);
  }

  // Sends the changed rows of `rs` as a batch of a new id, each row going into the
  // request as it is read from the recordset's cells, without copies.
  BatchResult PostRead(const RowSource& from, const ostrel::Recordset& rs, std::int32_t affect) {
    std::vector<std::uint64_t> ids = ostrel::RecordsetInternal::PendingRowIds(rs, affect);
    wire::BatchRequestWriter writer(Head(from));
    ostrel::PendingRowViews row;
    std::size_t changed = 0;
    for (const std::uint64_t id : ids) {
      row.Clear();
      if (!ostrel::RecordsetInternal::ReadPendingRow(rs, id, row)) continue;
      writer.Add(row[0]);
      ids[changed++] = id;
    }
    if (changed == 0) return BatchAnswer{};
    ids.resize(changed);
    // Nothing changes `rs` while it is sent: read again, its rows are those sent.
    return Post(
        writer, ids, from.columns.size(), [&] { return ChangedRows(rs, affect); }, &rs);
  }

  // Sends the batch `writer` holds, of the rows `ids` (in ascending order): the
  // service's answer. When the outcome stays unknown (the reply was lost or cannot
  // be read) the batch is in doubt, with the rows `sent_rows` gives, and no other
  // batch goes before Resolve has learnt what became of it.
  template <typename SentRows>
  BatchResult Post(wire::BatchRequestWriter& writer, const std::vector<std::uint64_t>& ids,
                   std::size_t columns, SentRows&& sent_rows, const ostrel::Recordset* rs) {
    const wire::BatchId id = writer.Id();
    const std::string body = writer.Finish();
    wire::BatchReply answer;
    try {
      answer = wire::DecodeBatchReply(PostWhole("/v1/batch", body));
      if (answer.not_applied)
        wire::ThrowProtocol("the data service answered a batch as an outcome");
      if (!answer.conflicts) CheckAcks(answer.acks, ids, columns);
    } catch (const ostrel::Error& e) {
      if (!Definite(e)) in_doubt_ = InDoubt{id, sent_rows(), columns, rs};
      throw;
    }
    return BatchAnswer{std::move(answer.acks), std::move(answer.conflicts)};
  }

  // Asks the server what became of the batch in doubt (which also makes sure that
  // it can never apply later) and, when it applied, acknowledges its rows in `rs`
  // if they were sent from there. Throws, still in doubt, when no answer comes.
  void Resolve(ostrel::Recordset* rs) {
    const wire::BatchReply answer = wire::DecodeBatchReply(
        PostWhole("/v1/batch", wire::EncodeOutcomeRequest(in_doubt_->id, data_source_)));
    if (!answer.not_applied) {
      if (answer.conflicts) wire::ThrowProtocol("the data service answered an outcome as a batch");
      CheckAcks(answer.acks, SortedIds(in_doubt_->rows), in_doubt_->columns);
      if (rs && rs == in_doubt_->from)
        OnCallingThread(
            [&] { ostrel::RecordsetInternal::AcknowledgeSent(*rs, in_doubt_->rows, answer.acks); });
    }
    in_doubt_.reset();
  }

  // Whether a failed batch is known not to have applied: the server answered with
  // an error of its own before or while applying it, and rolled it back.
  static bool Definite(const ostrel::Error& e) {
    return e.Number() != ostrel::kErrConnection && e.Number() != ostrel::kErrProtocol &&
           e.Number() != ostrel::kErrGeneric;
  }

  // Posts `body` and returns the whole reply.
  std::string PostWhole(const char* path, const std::string& body) {
    std::string reply;
    Send(
        path, body, [&] { reply.clear(); }, [&](std::string_view chunk) { reply.append(chunk); });
    return reply;
  }

  // A reply that is not the data service's but a gateway's (a load balancer in
  // front of it) that lost its way to the service: as good as no reply.
  static bool GatewayFailed(const HttpClient::Outcome& ex) {
    const bool gateway = ex.status == 502 || ex.status == 503 || ex.status == 504;
    return gateway && ex.error_body.rfind("OSTW", 0) != 0;
  }

  // Posts `body`, giving a successful reply's body to `take` as it arrives (after
  // `start`); sends once more after a connection error. Throws the reply's error.
  void Send(const char* path, const std::string& body, const HttpClient::Start& start,
            const HttpClient::Take& take) {
    HttpClient::Outcome ex;
    for (int attempt = 0; attempt < 2 && (ex.status == 0 || GatewayFailed(ex)); ++attempt) {
      ex = client_->Post(path, body, start, take);
      if (!MayRetry(ex)) break;
    }
    if (ex.status == 0 && ex.certificate_refused) throw CertificateError(ex.transport_error);
    if (GatewayFailed(ex)) {
      ex.transport_error = "the gateway answered HTTP status " + std::to_string(ex.status);
      ex.status = 0;
    }
    if (ex.status == 0) throw TransportError(ex);
    if (ex.status != 200) throw ReplyError(ex.status, ex.error_body);
  }

  // A request that never reached the server is not sent again: it would only
  // double the wait for an unreachable server. Nor is one the user cancelled.
  static bool MayRetry(const HttpClient::Outcome& ex) {
    const ServerCall* call = ServerCall::Current();
    return !ex.no_connection && !(call && call->Cancelled());
  }

  // The one place where HTTP failures become ostrel::Error.
  ostrel::Error CertificateError(const std::string& why) const {
    return ostrel::Error(ostrel::kErrConnection,
                         "The data service at " + address_.Url() +
                             " presented a certificate that was refused (" + why +
                             "). Set OSTREL_CA_FILE to the authority that signed it, or check "
                             "that Server names the host the certificate is for.");
  }

  ostrel::Error TransportError(const HttpClient::Outcome& ex) const {
    if (ex.no_connection) {
      return ostrel::Error(ostrel::kErrConnection,
                           "Cannot reach the data service at " + address_.Url() +
                               ": it refused the connection or did not answer within " +
                               std::to_string(timeouts_.connect_seconds) +
                               " s. Check Server, the network, and that ostrel-server is "
                               "running there.");
    }
    const std::string& why = ex.transport_error;
    return ostrel::Error(ostrel::kErrConnection,
                         "Cannot reach the data service at " + address_.Url() + " (" + why +
                             "). Check Server and that ostrel-server is running there.");
  }

  ostrel::Error ReplyError(int status, const std::string& body) const {
    if (status == 401) {
      return ostrel::Error(ostrel::kErrAccessDenied,
                           "The data service at " + address_.Url() +
                               " refused the access token. Set the right token with "
                               "Database::setToken or the environment variable OSTREL_TOKEN.");
    }
    if (status == 413) {
      return ostrel::Error(ostrel::kErrInvalidArgument,
                           "The request is larger than the data service at " + address_.Url() +
                               " accepts; send fewer changes at a time.");
    }
    ostrel::Error error = wire::DecodeError(body);
    if (error.Number() != ostrel::kErrProtocol || !body.empty()) return error;
    return ostrel::Error(ostrel::kErrProtocol, "The data service at " + address_.Url() +
                                                   " answered with HTTP status " +
                                                   std::to_string(status) + ".");
  }

  static std::vector<std::uint64_t> SortedIds(const std::vector<ostrel::PendingRow>& rows) {
    std::vector<std::uint64_t> ids;
    for (const ostrel::PendingRow& row : rows)
      ids.push_back(row.row_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // `sent`: the ids of the rows sent, in ascending order.
  static void CheckAcks(const std::vector<ostrel::RowAck>& acks,
                        const std::vector<std::uint64_t>& sent, std::size_t columns) {
    std::size_t next = 0;  // acks come in the order of the rows sent, as a rule
    for (const ostrel::RowAck& a : acks) {
      if (next < sent.size() && sent[next] == a.row_id) {
        ++next;
      } else if (!std::binary_search(sent.begin(), sent.end(), a.row_id)) {
        wire::ThrowProtocol("the data service acknowledged a row that was not sent");
      }
      for (const auto& [col, value] : a.server_values) {
        if (col >= columns) wire::ThrowProtocol("an acknowledged column is out of range");
      }
    }
  }

  // The batch whose outcome is unknown: the server may have applied it or not.
  struct InDoubt {
    wire::BatchId id;
    std::vector<ostrel::PendingRow> rows;  // as sent
    std::size_t columns;
    const ostrel::Recordset* from;  // where they came from; null: elsewhere
  };
  std::optional<InDoubt> in_doubt_;
  BatchWatcher watcher_;
  ServerAddress address_;
  std::string data_source_;
  bool fetch_metadata_;
  std::string token_;
  Timeouts timeouts_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace

std::string ServerAddress::Url() const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(https ? "https" : "http") + "://" + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

ServerAddress ParseServerAddress(const std::string& server) {
  ServerAddress a;
  std::string rest = server;
  if (rest.rfind("https://", 0) == 0) {
    a.https = true;
    rest = rest.substr(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest = rest.substr(7);
  } else if (rest.find("://") != std::string::npos) {
    BadAddress(server);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::size_t colon = std::string::npos;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) BadAddress(server);
    a.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] != ':') BadAddress(server);
    if (close + 1 < rest.size()) colon = close + 1;
  } else {
    colon = rest.find(':');
    a.host = rest.substr(0, colon);
  }
  if (a.host.empty() || a.host.find_first_of("/?#@ ") != std::string::npos) BadAddress(server);
  a.port = wire::kDefaultPort;
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
    if (ec != std::errc() || end != port.data() + port.size() || a.port < 1 || a.port > 65535) {
      BadAddress(server);
    }
  }
  return a;
}

std::unique_ptr<Provider> MakeRemoteProvider(const ConnectionSettings& settings) {
  return std::make_unique<RemoteProvider>(settings);
}

}  // namespace corvel
