// How the change journal keeps a pending row: one blob per row (operation, values,
// baseline, changed columns) in the tagged value encoding of the wire format, and
// a list of rows in one blob for a batch in doubt. Decoding checks everything and
// throws ostrel::Error(kErrProtocol) for a blob that is not what was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel::journal {

std::string EncodeRow(const PendingRow& row);
PendingRow DecodeRow(std::string_view blob, std::uint64_t row_id, std::size_t columns);
std::string EncodeRows(const std::vector<PendingRow>& rows);
std::vector<PendingRow> DecodeRows(std::string_view blob, std::size_t columns);
bool SameRow(const PendingRow& a, const PendingRow& b);

}  // namespace ostrel::journal
