// The one place where libpq messages and SQLSTATE codes become ostrel::Error.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/error.h"

struct pg_conn;
struct pg_result;

namespace corvel {

// The error of `res` (or, when it holds none, of `conn`) for a call made while
// `doing`. The description names the constraint, table and column the server
// reported and what the user can do; every occurrence of `secret` (the password
// of the connection, may be empty) is masked.
ostrel::Error PgError(const pg_conn* conn, const pg_result* res, std::string_view doing,
                      const std::string& secret);

}  // namespace corvel
