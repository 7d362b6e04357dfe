#!/usr/bin/env bash
# Runs every check of the project: installs what is missing, checks formatting, builds
# with warnings as errors and runs all tests, then does the same in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, runs each libFuzzer target for
# a few seconds in a clang build of just those targets (build-fuzz), and last the
# main build. The last thing printed is CTest's summary of the main build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
echo "== formatting"
bash scripts/check-format.sh

echo "== sanitizer build (build-asan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON \
  -DOSTREL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 -LE no-sanitizer)

echo "== fuzzing (build-fuzz, clang)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_WERROR=ON -DOSTREL_FUZZ=ON -DOSTREL_BUILD_QT=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target ostrel_fuzz
bash tests/fuzz/run.sh build-fuzz "${OSTREL_FUZZ_SECONDS:-12}"

echo "== main build (build)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
cd build && ctest --output-on-failure -j "$jobs" --timeout 600
