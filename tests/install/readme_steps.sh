#!/usr/bin/env bash
# Runs the README's steps for using Ostrel from another CMake project exactly as they
# stand: the section's shell blocks in order, from the source tree, and each other
# block written to the file that the text just before it names (`~/...`), all with a
# HOME of the test's own. Usage: readme_steps.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=${1:?usage: readme_steps.sh SOURCE_DIR WORK_DIR}
work=${2:?usage: readme_steps.sh SOURCE_DIR WORK_DIR}
rm -rf "$work"
mkdir -p "$work/home"
steps=$work/steps.sh

awk '
  /^## / { inside = ($0 == "## Using the libraries from another CMake project") }
  !inside { next }
  fence == "" && /^```/ {
    fence = substr($0, 4)
    if (fence != "sh") {
      if (file == "") { print "no file named before a " fence " block" > "/dev/stderr"; exit 1 }
      print "mkdir -p \"$(dirname \"" file "\")\""
      print "cat > \"" file "\" <<'"'"'OSTREL_README_BLOCK'"'"'"
    }
    next
  }
  fence != "" && /^```$/ {
    if (fence != "sh") print "OSTREL_README_BLOCK"
    fence = ""; file = ""; blocks++
    next
  }
  fence != "" { print; next }
  match($0, /`~\/[^`]*`/) { file = "$HOME/" substr($0, RSTART + 3, RLENGTH - 4) }
  END { if (blocks < 4) { print "the README section has " blocks + 0 " blocks" > "/dev/stderr"; exit 1 } }
' "$src/README.md" >"$steps"

echo "== the README's steps"
cat "$steps"
unset XDG_DATA_HOME XDG_CONFIG_HOME
export HOME=$work/home QT_QPA_PLATFORM=offscreen
cd "$src"
bash -euo pipefail -x "$steps"
