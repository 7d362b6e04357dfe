// Translation of PostgreSQL failures; see pg_error.h.
#include "database/pg_error.h"

#include <libpq-fe.h>

namespace corvel {
namespace {

// Turns a failed libpq call into one ostrel::Error. PgError takes the message from the result or,
// when that has none, from the connection, and MeaningOf picks the error number and advice from
// the SQLSTATE. The string helpers flatten the text into sentences on a single line. Masking comes
// last, once message, names, detail and advice are joined, so it covers them all.
struct Meaning {
  std::int32_t number;
  const char* advice;
};

// The two-character SQLSTATE class decides: 23505 falls under 23 and gives kErrConstraint. An
// unlisted class gets empty advice, which PgError leaves out.
Meaning MeaningOf(std::string_view state) {
  std::string_view cls = state.substr(0, 2);
  if (cls == "23") return {ostrel::kErrConstraint, "Change the value the constraint refuses."};
  if (cls == "08" || cls == "28" || cls == "3D" || cls == "57")
    return {ostrel::kErrConnection, "Check Connect and that the PostgreSQL server is running."};
  if (cls == "22") return {ostrel::kErrDataConversion, "A value does not fit the column's type."};
  if (cls == "40") return {ostrel::kErrProvider, "Another session got in the way; try again."};
  if (cls == "42")
    return {ostrel::kErrProvider, "Check the record source's table and column names."};
  return {ostrel::kErrProvider, ""};
}

// A null result and a field the server did not send both give "", since a std::string must not be
// built from a null pointer.
std::string Field(const PGresult* res, int code) {
  const char* v = res ? PQresultErrorField(res, code) : nullptr;
  return v ? v : "";
}

// "(constraint items_code_key, table items, column code)"
std::string Where(const PGresult* res) {
  std::string out;
  auto add = [&](const char* label, int code) {
    std::string v = Field(res, code);
    if (!v.empty()) out += (out.empty() ? "" : ", ") + std::string(label) + " " + v;
  };
  add("constraint", PG_DIAG_CONSTRAINT_NAME);
  add("table", PG_DIAG_TABLE_NAME);
  add("column", PG_DIAG_COLUMN_NAME);
  return out.empty() ? out : " (" + out + ")";
}

// Dropping the final period lets PgError put the names from Where inside the sentence before
// closing it.
std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

bool EndsSentence(const std::string& s) {
  return !s.empty() && (s.back() == '.' || s.back() == '?' || s.back() == '!');
}

// libpq's texts may span lines ("... failed: Connection refused\n\tIs the server
// running ...?"); a message box reads better with one line of whole sentences.
std::string OneLine(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    // The last kept index plus one, less the first, is the length: "\tab " has first 1 and last 2,
    // so 2 characters stay.
    line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    // "refused" gains a period before the next line, while text ending in a colon or a full
    // sentence gains only a space.
    if (!out.empty()) out += EndsSentence(out) || out.back() == ':' ? " " : ". ";
    out += line;
  }
  return out;
}

void Mask(std::string& text, const std::string& secret) {
  // An empty secret would match at position 0 forever.
  if (secret.empty()) return;
  for (std::size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "********");
}

}  // namespace

ostrel::Error PgError(const pg_conn* conn, const pg_result* res, std::string_view doing,
                      const std::string& secret) {
  std::string state = Field(res, PG_DIAG_SQLSTATE);
  std::string message = Field(res, PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty() && conn) message = PQerrorMessage(conn);
  // Without a SQLSTATE there is no class to look up, so the connection's status picks the number.
  Meaning m = state.empty()
                  ? Meaning{conn && PQstatus(conn) == CONNECTION_BAD ? ostrel::kErrConnection
                                                                     : ostrel::kErrProvider,
                            "Check Connect and that the PostgreSQL server is running."}
                  : MeaningOf(state);
  std::string text =
      "PostgreSQL failed while " + std::string(doing) + ": " + Chomp(OneLine(message)) + Where(res);
  if (!EndsSentence(text)) text += ".";
  std::string detail = Chomp(OneLine(Field(res, PG_DIAG_MESSAGE_DETAIL)));
  if (!detail.empty()) text += " " + detail + (EndsSentence(detail) ? "" : ".");
  if (*m.advice) text += std::string(" ") + m.advice;
  Mask(text, secret);
  return ostrel::Error(m.number, std::move(text));
}

}  // namespace corvel
