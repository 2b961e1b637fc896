# Sourced by the load and statement-count scripts: a tarvik-server on 127.0.0.1 over one database
# of the test PostgreSQL, started and stopped around each measurement.
# The script sets: name (for messages), server (the binary), root (the source tree), work (a
# scratch directory, the server's data directory), db and psql_db (psql on it), and exports
# TARVIK_TEST_PG. The kit sets port and pid.

# $work/server.json for the database db: at most $1 connections, logging at level $2.
write_server_config() {
  local max_conns=$1 pg_port
  server_log_level=${2:-warn}
  pg_port=$(sed -E 's/.*port=([0-9]+).*/\1/' <<<"$TARVIK_TEST_PG")
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  bash "$root/scripts/make-geodb.sh" "$work/GeoDB.sqlite" >/dev/null
  cat >"$work/server.json" <<JSON
{
  "database": "main",
  "databases": [{"id": "main", "host": "127.0.0.1", "port": $pg_port, "user": "postgres", "password": "encrypted:",
                 "base": "$db", "timeZone": "Europe/Moscow", "maxConns": $max_conns}],
  "http": {"address": "127.0.0.1:$port"},
  "log": {"enabled": false, "level": "$server_log_level"},
  "disabledListens": true,
  "disabledScheduler": true,
  "paths": {"geoDB": "$work/GeoDB.sqlite", "tempDir": "$work/temp", "uploadsDir": "$work/uploads"}
}
JSON
}

start_server() {
  TARVIK_LOG_LEVEL=$server_log_level "$server" --config "$work/server.json" --data-dir "$work" run >"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/health" && return 0
    sleep 0.1
  done
  echo "$name: the server did not start"; cat "$work/server.log"; exit 1
}
stop_server() { kill -INT "$pid"; wait "$pid" 2>/dev/null || true; pid=; }

# Transactions of the database so far (every statement outside a transaction is one); backends
# report theirs when they end, so the server is stopped before it is read.
xacts() { "${psql_db[@]}" -c "select xact_commit + xact_rollback from pg_stat_database where datname = current_database()"; }

# The access token of a login with the password's SHA-256 (the server runs).
login_token() {  # login hash
  curl -s "http://127.0.0.1:$port/api/v2/auth/login" -H 'Content-Type: application/json' \
    -d "{\"login\":\"$1\",\"hash\":\"$2\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["result"]["accessToken"])'
}

# Statements one request sends: the database's transactions over n requests made with these curl
# arguments, on a server started for them (the server is stopped when this is called).
count_statements() {  # n curl-arguments...
  local before after n=$1
  shift
  start_server
  before=$(xacts)
  for _ in $(seq "$n"); do curl -s -o /dev/null "$@"; done
  stop_server
  after=$(xacts)
  echo $(((after - before - 1) / n))
}

# wrk at 64 connections on a started server, the database's open connections watched meanwhile;
# stops the server and prints the figures and the peak of connections.
load_with_wrk() {  # duration max_conns wrk-arguments...
  local duration=$1 max_conns=$2 peak_file="$work/peak" poller
  shift 2
  echo 0 >"$peak_file"
  (
    peak=0
    while kill -0 "$pid" 2>/dev/null; do
      c=$("${psql_db[@]}" -c "select count(*) from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid()")
      ((c > peak)) && { peak=$c; echo "$peak" >"$peak_file"; }
      sleep 0.05
    done
  ) &
  poller=$!
  wrk -t4 -c64 -d"$duration" --latency "$@" | grep -E "Requests/sec|Transfer/sec|^ +(50|75|90|99)%|Socket errors|Non-2xx"
  stop_server
  wait "$poller" 2>/dev/null || true
  peak_connections=$(cat "$peak_file")
}
