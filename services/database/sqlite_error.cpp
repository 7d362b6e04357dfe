// Translation of SQLite result codes; see sqlite_error.h.
#include "database/sqlite_error.h"

#include <sqlite3.h>

#include <string>

namespace corvel {
namespace {

// Turns a SQLite result code into an ostrel::Error with a library error number and a readable
// text. SqliteError asks MeaningOf for the number and a piece of advice, and MeaningOf hands
// constraint failures on to ConstraintMeaning for a closer reason. SQLite's own message goes
// between what was being done and the advice.
struct Meaning {
  std::int32_t number;
  const char* advice;
};

// Needs the extended code: a plain SQLITE_CONSTRAINT matches no case and gets the general advice
// at the end.
Meaning ConstraintMeaning(int extended) {
  switch (extended) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return {ostrel::kErrConstraint, "Another row already holds this value; change it."};
    case SQLITE_CONSTRAINT_NOTNULL:
      return {ostrel::kErrConstraint, "The field needs a value."};
    case SQLITE_CONSTRAINT_CHECK:
      return {ostrel::kErrConstraint, "The value is outside what the table allows."};
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return {ostrel::kErrConstraint,
              "The row refers to a row that does not exist, or other rows refer to it."};
    default:
      return {ostrel::kErrConstraint, "The database refused the change."};
  }
}

Meaning MeaningOf(int rc) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT. The whole rc is still passed on below, because the mask
  // removes the detail.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return ConstraintMeaning(rc);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {ostrel::kErrProvider,
              "Another connection holds the database locked; try again in a moment."};
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {ostrel::kErrConnection,
              "Check that Connect names an existing SQLite database file that this user may "
              "read and write."};
    case SQLITE_READONLY:
      return {ostrel::kErrProvider, "The database file is read-only for this user."};
    case SQLITE_MISMATCH:
      return {ostrel::kErrDataConversion, "A value does not fit the column's type."};
    case SQLITE_FULL:
      return {ostrel::kErrProvider, "The disk is full."};
    case SQLITE_TOOBIG:
      return {ostrel::kErrInvalidArgument,
              "A value or statement is larger than this connection allows; leave the large "
              "value out of the record source, or make it smaller."};
    default:
      // Empty advice makes SqliteError end its text after SQLite's message.
      return {ostrel::kErrProvider, ""};
  }
}

}  // namespace

ostrel::Error SqliteError(sqlite3* db, int rc, std::string_view doing) {
  Meaning m = MeaningOf(rc);
  // sqlite3_errmsg describes the latest failed call on db, so build the error before using that
  // connection again. Without a connection, only the general text for rc can be had.
  const char* native = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string text = "SQLite failed while " + std::string(doing) + ": " + native + ".";
  if (*m.advice) text += std::string(" ") + m.advice;
  return ostrel::Error(m.number, std::move(text));
}

}  // namespace corvel
