#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL 15 cluster for tests and benchmarks.
#
#   pg_cluster.sh start STATE_DIR   initdb in a fresh temporary folder, start the server
#                                   on a free loopback port, write the connection string
#                                   to STATE_DIR/conninfo (mode 0600)
#   pg_cluster.sh stop STATE_DIR    stop that server and remove its folder
#
# The server runs as an unprivileged user: the caller itself, or, when run as root,
# the "postgres" system user (an "ostrel-test" user is created when there is none).
# It listens on 127.0.0.1 only, with its socket in its own folder, and requires a
# password made up for this run (scram-sha-256); the password is only in conninfo.
set -euo pipefail

action=${1:?usage: pg_cluster.sh start|stop STATE_DIR}
state=${2:?usage: pg_cluster.sh start|stop STATE_DIR}
bindir=${OSTREL_PG_BINDIR:-/usr/lib/postgresql/15/bin}

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  if ! id -u "$user" >/dev/null 2>&1; then
    user=ostrel-test
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home "$user"
  fi
  run_as=(runuser -u "$user" --)
fi

stop() {
  [ -f "$state/datadir" ] || return 0
  local dir
  dir=$(cat "$state/datadir")
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$state/datadir" "$state/conninfo"
}

start() {
  stop
  mkdir -p "$state"
  local dir password port
  dir=$(mktemp -d /tmp/ostrel-pg.XXXXXX)
  echo "$dir" >"$state/datadir"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" >"$dir/pwfile"
  [ ${#run_as[@]} -eq 0 ] || chown -R "$user" "$dir"
  chmod 700 "$dir"
  "${run_as[@]}" "$bindir/initdb" -D "$dir/data" -U ostrel --pwfile="$dir/pwfile" \
    -A scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$dir/pwfile"
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start 9>&- \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off \
          -c full_page_writes=off -c max_connections=200" >/dev/null 2>&1; then
      (umask 077 && printf 'host=127.0.0.1 port=%s user=ostrel password=%s dbname=postgres\n' \
        "$port" "$password" >"$state/conninfo")
      return 0
    fi
  done
  cat "$dir/server.log" >&2
  echo "pg_cluster.sh: could not start PostgreSQL on a free port" >&2
  exit 1
}

# One start or stop at a time per state folder (two CTest runs in one build folder).
mkdir -p "$(dirname "$state")"
exec 9>"$state.lock"
flock 9

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: pg_cluster.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
