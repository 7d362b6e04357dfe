#!/usr/bin/env bash
# Runs every check of the project: installs what is missing, checks formatting, builds
# with warnings as errors and runs all tests in an AddressSanitizer +
# UndefinedBehaviorSanitizer build (step asan), runs each libFuzzer target for a few
# seconds in a clang build of just those targets (step fuzz, build-fuzz), and last
# does the same as asan in the main build (step main). The last thing printed is
# CTest's summary of the last step run.
#
#   scripts/test.sh                 every step, in that order
#   scripts/test.sh asan|fuzz|main  one step (formatting is checked first either way)
#
# OSTREL_JOBS sets how many compilers and tests run at once (default: all cores);
# OSTREL_FUZZ_SECONDS how long each fuzz target runs (default 12).
set -euo pipefail
cd "$(dirname "$0")/.."

steps=(asan fuzz main)
if [ $# -gt 0 ]; then
  case "$1" in
    asan | fuzz | main) steps=("$1") ;;
    *)
      echo "usage: scripts/test.sh [asan|fuzz|main] (no argument: every step)" >&2
      exit 2
      ;;
  esac
fi

bash scripts/install-deps.sh
jobs=${OSTREL_JOBS:-$(nproc)}
echo "== formatting"
bash scripts/check-format.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

step_asan() {
  echo "== sanitizer build (build-asan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_WERROR=ON \
    -DOSTREL_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 -LE no-sanitizer)
}

step_fuzz() {
  echo "== fuzzing (build-fuzz, clang)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON -DOSTREL_FUZZ=ON \
    -DOSTREL_BUILD_QT=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target ostrel_fuzz
  bash tests/fuzz/run.sh build-fuzz "${OSTREL_FUZZ_SECONDS:-12}"
}

step_main() {
  echo "== main build (build)"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WERROR=ON >/dev/null
  cmake --build build -j "$jobs"
  (cd build && ctest --output-on-failure -j "$jobs" --timeout 600)
}

for step in "${steps[@]}"; do
  "step_$step"
done
