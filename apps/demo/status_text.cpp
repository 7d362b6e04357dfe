// Builds the status line text from a recordset's position and pending count.
#include "status_text.h"

#include <QCoreApplication>

namespace ostrel::demo {
namespace {

// The count is tested before the edit mode, so a count of 0 reads "No records" even while a row is
// being added.
QString Position(const Recordset& rs) {
  std::int64_t count = rs.RecordCount();
  if (count == 0) return QCoreApplication::translate("ostrel::demo::Status", "No records");
  if (rs.EditMode() == adEditAdd)
    return QCoreApplication::translate("ostrel::demo::Status", "New record");
  std::int64_t position = rs.AbsolutePosition();
  // lupdate reads a plain name as the count, not a cast.
  const int records = static_cast<int>(count);
  // A position below 1 is not a record number, so only the total is shown: with 250 records, %n
  // becomes 250 and the translation picks the plural form.
  if (position < 1)
    return QCoreApplication::translate("ostrel::demo::Status", "%n record(s)", nullptr, records);
  return QCoreApplication::translate("ostrel::demo::Status", "Record %1 of %2")
      .arg(position)
      .arg(count);
}

QString Pending(std::size_t pending) {
  if (pending == 0)
    return QCoreApplication::translate("ostrel::demo::Status", "no pending changes");
  const int changes = static_cast<int>(pending);
  return QCoreApplication::translate("ostrel::demo::Status", "%n pending change(s)", nullptr,
                                     changes);
}

}  // namespace

QString StatusText(const Recordset* rs) {
  if (!rs) return QCoreApplication::translate("ostrel::demo::Status", "No records loaded");
  // An Error from any recordset call replaces the whole line with its description; neither half is
  // shown alone.
  try {
    return Position(*rs) + QStringLiteral(" \u00b7 ") + Pending(rs->PendingCount());
  } catch (const Error& e) {
    return QString::fromStdString(e.Description());
  }
}

}  // namespace ostrel::demo
