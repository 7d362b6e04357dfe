#!/bin/sh
# Runs one test (its command line follows) with a state folder of its own:
# XDG_STATE_HOME points to a fresh folder, removed when the test ends. The bar
# keeps its journal of unsaved changes there by default, so no test writes into
# the user's home and no two tests running side by side meet in one journal.
state=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-test-state.XXXXXX") || exit 1
XDG_STATE_HOME=$state/state "$@"
status=$?
rm -rf "$state"
exit $status
