#!/usr/bin/env bash
# Builds and runs the demo data-entry form over the embedded SQLite sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f apps/demo/CMakeLists.txt ]; then
  echo "The demo application does not exist yet." >&2
  exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target ostrel-demo
exec build/apps/demo/ostrel-demo "$@"
