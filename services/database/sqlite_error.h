// The one place where SQLite result codes become ostrel::Error.
#pragma once

#include <string_view>

#include "ostrel/error.h"

struct sqlite3;

namespace corvel {

// The error for result code `rc` (extended codes understood) of a call made while
// `doing` ("saving the changes"); `db` may be null. The description gives SQLite's
// message (which names the constraint or column) and what the user can do.
ostrel::Error SqliteError(sqlite3* db, int rc, std::string_view doing);

}  // namespace corvel
