#!/usr/bin/env bash
# Statements a request of the document routes sends, counted as card_load.sh counts them (the
# database's transactions, every statement outside one being one): the demo contract's card and
# its two tables (engine v1 30000100, engine v2 30000200) at pages of 20 and 200, on the demo
# database (fixtures + demo/*.sql). Prints one line per route (the whole request) and first the
# statements of the route card_load.sh takes for the middlewares' part (the document's timeline).
# Usage: route_statements.sh SERVER_BINARY [REQUESTS]   (TARVIK_TEST_PG names the test server)
set -euo pipefail
server=${1:?server binary}
n=${2:-20}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
: "${TARVIK_TEST_PG:?}"
db=route_statements_$$
work=$(mktemp -d /tmp/tarvik-route-statements.XXXXXX)
pid=
psql_q=("${PGBIN:-/usr/lib/postgresql/15/bin}/psql" -X -q -tA -v ON_ERROR_STOP=1)
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  "${psql_q[@]}" "$TARVIK_TEST_PG dbname=postgres" -c "drop database if exists $db with (force)" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/load-fixtures.sh" "$TARVIK_TEST_PG" "$db" "$root"/demo/*.sql >/dev/null 2>&1
psql_db=("${psql_q[@]}" "$TARVIK_TEST_PG dbname=$db")
pg_port=$(sed -E 's/.*port=([0-9]+).*/\1/' <<<"$TARVIK_TEST_PG")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$root/scripts/make-geodb.sh" "$work/GeoDB.sqlite" >/dev/null
cat >"$work/server.json" <<JSON
{
  "database": "main",
  "databases": [{"id": "main", "host": "127.0.0.1", "port": $pg_port, "user": "postgres", "password": "encrypted:",
                 "base": "$db", "timeZone": "Europe/Moscow", "maxConns": 8}],
  "http": {"address": "127.0.0.1:$port"},
  "log": {"enabled": false, "level": "error"},
  "disabledListens": true,
  "disabledScheduler": true,
  "paths": {"geoDB": "$work/GeoDB.sqlite", "tempDir": "$work/temp", "uploadsDir": "$work/uploads"}
}
JSON
start_server() {
  TARVIK_LOG_LEVEL=error "$server" --config "$work/server.json" --data-dir "$work" run >"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/health" && return 0
    sleep 0.1
  done
  echo "route_statements: the server did not start"; cat "$work/server.log"; exit 1
}
stop_server() { kill -INT "$pid"; wait "$pid" 2>/dev/null || true; pid=; }
xacts() { "${psql_db[@]}" -c "select xact_commit + xact_rollback from pg_stat_database where datname = current_database()"; }
start_server
token=$(curl -s "http://127.0.0.1:$port/api/v2/auth/login" -H 'Content-Type: application/json' \
  -d '{"login":"demo","hash":"2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea"}' |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["result"]["accessToken"])')
stop_server
base="http://127.0.0.1:$port/api/v2/documents/d0c00000-0000-4000-8000-000000000001"
count() {  # method path [body]
  local before after
  start_server
  before=$(xacts)
  for _ in $(seq "$n"); do
    if [[ $1 == GET ]]; then curl -s -o /dev/null -H "Authorization: Bearer $token" "$base$2"
    else curl -s -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$3" "$base$2"; fi
  done
  stop_server
  after=$(xacts)
  echo $(((after - before - 1) / n))
}
printf '%-28s %s\n' "middlewares (timeline)" "$(count GET /get-timeline)"
printf '%-28s %s\n' "card all_document" "$(count GET /links/all_document)"
printf '%-28s %s\n' "v1 30000100 page of 20" "$(count POST /tables/30000100 '{"currentPage":1,"perPage":20}')"
printf '%-28s %s\n' "v1 30000100 page of 200" "$(count POST /tables/30000100 '{"currentPage":1,"perPage":200}')"
printf '%-28s %s\n' "v2 30000200 page of 20" "$(count POST /tables/30000200 '{"currentPage":1,"perPage":20}')"
printf '%-28s %s\n' "v2 30000200 page of 200" "$(count POST /tables/30000200 '{"currentPage":1,"perPage":200}')"
