// Builds the status line text from a recordset's position and pending count.
#include "status_text.h"

namespace ostrel::demo {
namespace {

std::string Position(const Recordset& rs) {
  std::int64_t count = rs.RecordCount();
  if (count == 0) return "No records";
  if (rs.EditMode() == adEditAdd) return "New record";
  std::int64_t position = rs.AbsolutePosition();
  if (position < 1) return std::to_string(count) + (count == 1 ? " record" : " records");
  return "Record " + std::to_string(position) + " of " + std::to_string(count);
}

std::string Pending(std::size_t pending) {
  if (pending == 0) return "no pending changes";
  return std::to_string(pending) + (pending == 1 ? " pending change" : " pending changes");
}

}  // namespace

std::string StatusText(const Recordset* rs) {
  if (!rs) return "No records loaded";
  try {
    return Position(*rs) + " \u00b7 " + Pending(rs->PendingCount());
  } catch (const Error& e) {
    return e.Description();
  }
}

}  // namespace ostrel::demo
