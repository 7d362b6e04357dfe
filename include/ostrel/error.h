// ostrel::Error: the one failure type of Ostrel. Every platform, recordset and
// data-access call that fails throws it, carrying a number and a description that
// says what was wrong and, where it helps, what to do about it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel {

// Error numbers. The recordset's own numbers follow ADO's ErrorValueEnum where ADO
// has one; the others are Ostrel's own.
enum ErrorNumber : std::int32_t {
  kErrGeneric = -1,
  kErrInvalidArgument = 3001,      // adErrInvalidArgument
  kErrNoCurrentRecord = 3021,      // adErrNoCurrentRecord: BOF, EOF or a deleted row
  kErrFeatureNotAvailable = 3251,  // adErrFeatureNotAvailable: e.g. a read-only recordset
  kErrItemNotFound = 3265,         // adErrItemNotFound: unknown field or button key
  kErrDataConversion = 3421,       // adErrDataConversion: a value of the wrong type
  kErrObjectClosed = 3704,         // adErrObjectClosed: no recordset
  kErrOperationCancelled = 3712,   // adErrOperationCancelled: a listener answered 4
  kErrNullBookmark = 5007,         // a bookmark comparison with a null side
  kErrConnection = 5000,           // the data server cannot be reached or refused the login
  kErrProvider = 5001,             // the database reported an error
  kErrConflict = 5002,             // rows changed or deleted on the server meanwhile
  kErrConstraint = 5003,           // a constraint of the database refused a change
  kErrNotUpdatable = 5004,         // the record source cannot be updated
  kErrProtocol = 5005,             // the data service answered something unexpected
  kErrAccessDenied = 5006,         // the data service refused the token
  kErrCancelled = 5009,            // the user stopped an open before it finished
  kErrPlatform = 6000,             // a platform component failed
  kErrSettings = 6001,             // a stored setting cannot be read or converted
  kErrConfiguration = 6002,        // ostrel-server's configuration cannot be served
};

class Error : public std::runtime_error {
 public:
  Error(std::int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  std::int32_t Number() const { return number_; }
  const std::string& Description() const { return description_; }

 private:
  std::int32_t number_;
  std::string description_;
};

}  // namespace ostrel
