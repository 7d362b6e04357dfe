#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, benchmarking and running
# Ostrel need. Idempotent: packages already present are left alone, and apt is not
# touched at all when everything is installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  libcpp-httplib-dev libboost1.81-dev zlib1g-dev libssl-dev openssl
  libcurl4-openssl-dev haproxy
  qt6-base-dev qt6-base-private-dev qt6-tools-dev qt6-l10n-tools libqt6opengl6-dev libqt6sql6-sqlite libqt6sql6-psql
  libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
