#!/usr/bin/env bash
# Builds and runs the demo data-entry form over the embedded SQLite sample. It builds
# everything `cmake --install build` installs, so that an install can follow.
# Arguments go to ostrel-demo (see --help). Without a display it writes a picture
# of the form instead and says how to run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${OSTREL_JOBS:-$(nproc)}" --target ostrel_installed
demo=build/apps/demo/ostrel-demo

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] &&
  [[ " $* " != *" --screenshot"* && " $* " != *" --help "* && " $* " != *" -h "* ]]; then
  shot=build/ostrel-demo.png
  echo "No display found (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)," \
    "so the form cannot open here." >&2
  "$demo" "$@" --screenshot "$shot"
  echo "Wrote a picture of the form to $shot instead. To use the form, run" \
    "bash scripts/demo.sh in a desktop session (or over ssh -X)." >&2
  exit 0
fi
exec "$demo" "$@"
