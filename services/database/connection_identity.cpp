// The identity of a connection, without its password; see connection_identity.h.
#include "ostrel/connection_identity.h"

#include <libpq-fe.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "corvel/provider.h"
#include "ostrel/text.h"

namespace corvel {
namespace {

// The options of a PostgreSQL connection string, sorted, with every password left out.
std::string PostgresIdentity(const std::string& connect) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connect.c_str(), &error);
  PQfreemem(error);
  if (!options) return "postgresql?" + connect;
  std::vector<std::string> parts;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const std::string_view key = o->keyword;
    // Options without a value are left out, so an option written as empty equals one not given.
    // Matching on part of the name drops sslpassword as well as password.
    if (!o->val || !*o->val || key.find("password") != std::string_view::npos) continue;
    parts.push_back(std::string(key) + "=" + o->val);
  }
  PQconninfoFree(options);
  // Sorting fixes the order of the options: "host=a dbname=b" and "dbname=b host=a" both become
  // dbname=b, then host=a, one per line.
  std::sort(parts.begin(), parts.end());
  std::string out = "postgresql:";
  for (const std::string& p : parts)
    out += p + '\n';
  return out;
}

std::string SqliteIdentity(std::string path) {
  std::error_code ec;
  // weakly_canonical also takes a path whose file does not exist yet. If it fails, the path is
  // used as given.
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  return "sqlite:" + (ec ? path : full.string());
}

}  // namespace

// The tests follow the same order as MakeProvider, so that the identity describes the database
// that would really be opened; keep the two in step. "sqlite:a.db" and "a.db" give the same
// identity.
std::string ConnectionIdentity(const std::string& server_setting,
                               const std::string& connect_setting) {
  using ostrel::text::StartsWithIgnoreCase;
  const std::string server = ostrel::text::Trim(server_setting);
  const std::string connect = ostrel::text::Trim(connect_setting);
  if (!server.empty()) return "remote:" + server + '\n' + connect;
  if (StartsWithIgnoreCase(connect, "sqlite:")) return SqliteIdentity(connect.substr(7));
  if (NamesPostgres(connect)) return PostgresIdentity(connect);
  return SqliteIdentity(connect);
}

}  // namespace corvel
