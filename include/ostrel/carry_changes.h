// Refreshing without losing work: the pending changes of a recordset are applied
// again, by primary key, onto a freshly loaded recordset of the same record source.
// A change whose row still holds, on the server, the values the user started from
// applies as it was; a change to a field someone else changed too, to a row someone
// else deleted, a deletion of a row someone else changed, or a new row whose key is
// taken becomes a conflict to resolve (see conflict_set.h) — none is dropped. A
// deletion of a row that is gone already has nothing left to do.
#pragma once

#include <cstddef>
#include <vector>

#include "ostrel/bookmark.h"
#include "ostrel/conflict_set.h"
#include "ostrel/recordset.h"

namespace ostrel {

struct CarryResult {
  std::size_t applied = 0;  // changes that applied cleanly
  ConflictSet conflicts;    // the others, rows of the fresh recordset
  Bookmark current;         // the old current row in the fresh recordset; empty if none
};

// `old` and `fresh` have the same columns, with the key marked (FetchMetaData);
// otherwise throws kErrFeatureNotAvailable and changes nothing. `fresh` has no
// pending changes of its own.
CarryResult CarryPendingChanges(const Recordset& old, Recordset& fresh);
// The same, and then `more`: changes kept elsewhere (the journal of an earlier
// session), as pending rows of a recordset with `fresh`'s columns, in order.
CarryResult CarryPendingChanges(const Recordset& old, Recordset& fresh,
                                const std::vector<PendingRow>& more);

}  // namespace ostrel
