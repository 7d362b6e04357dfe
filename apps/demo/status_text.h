// The demo's status line: where the bar stands and how many changes wait to be
// sent, e.g. "Record 3 of 250 · 2 pending changes", in the user's language.
#pragma once

#include <QString>

#include "ostrel/recordset.h"

namespace ostrel::demo {

// The text for `rs` (null: nothing loaded yet). Never throws.
QString StatusText(const Recordset* rs);

}  // namespace ostrel::demo
