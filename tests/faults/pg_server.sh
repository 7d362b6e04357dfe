#!/usr/bin/env bash
# Stops and starts again the PostgreSQL server of a cluster that
# tests/support/pg_cluster.sh started, keeping its data and its port, for the fault
# tests: the server going away in the middle of a batch and coming back.
#
#   pg_server.sh halt STATE_DIR     stop at once (pg_ctl -m immediate), as on a crash
#   pg_server.sh resume STATE_DIR   start it again on the port in STATE_DIR/conninfo
set -euo pipefail

action=${1:?usage: pg_server.sh halt|resume STATE_DIR}
state=${2:?usage: pg_server.sh halt|resume STATE_DIR}
bindir=${OSTREL_PG_BINDIR:-/usr/lib/postgresql/15/bin}
dir=$(cat "$state/datadir")
port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$state/conninfo")

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  run_as=(runuser -u "$(stat -c %U "$dir/data")" --)
fi

case "$action" in
  halt) "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null ;;
  resume)
    "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" >/dev/null ;;
  *) echo "usage: pg_server.sh halt|resume STATE_DIR" >&2; exit 2 ;;
esac
