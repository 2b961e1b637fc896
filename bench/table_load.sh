#!/usr/bin/env bash
# HTTP load on a document table (Release build): tarvik-server on the demo database, wrk at 64
# connections posting a page request of the demo contract's table of positions; prints
# requests/s and the latency percentiles.
# Usage: table_load.sh BUILD_DIR   (as make bench calls it; TARVIK_TEST_PG names the cluster)
set -euo pipefail
build=${1:?build dir}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
server="$build/cmd/server/tarvik-server"
[[ -x "$server" ]] || { echo "table_load: $server not built"; exit 1; }
[[ -n "${TARVIK_TEST_PG:-}" ]] || { echo "table_load: TARVIK_TEST_PG is not set"; exit 1; }
pg_port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$TARVIK_TEST_PG")
work=$(mktemp -d /tmp/tarvik-table-load.XXXXXX)
pid=""
trap '[[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
bash "$root/scripts/load-fixtures.sh" "$TARVIK_TEST_PG" tarvik_table_load "$root"/demo/*.sql >/dev/null 2>&1
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$root/scripts/make-geodb.sh" "$work/GeoDB.sqlite" >/dev/null
cat >"$work/server.json" <<JSON
{
  "database": "main",
  "databases": [{"id": "main", "host": "127.0.0.1", "port": $pg_port, "user": "postgres", "password": "encrypted:",
                 "base": "tarvik_table_load", "timeZone": "Europe/Moscow", "maxConns": 20}],
  "http": {"address": "127.0.0.1:$port"},
  "log": {"enabled": false, "level": "error"},
  "paths": {"geoDB": "$work/GeoDB.sqlite", "tempDir": "$work/temp", "uploadsDir": "$work/uploads"}
}
JSON
TARVIK_LOG_LEVEL=error "$server" --config "$work/server.json" --data-dir "$work" run >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
token=$(curl -s "http://127.0.0.1:$port/api/v2/auth/login" -H 'Content-Type: application/json' \
  -d '{"login":"demo","hash":"2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea"}' |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["result"]["accessToken"])')
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"currentPage":2,"perPage":10}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
target="/api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000100"
curl -s "http://127.0.0.1:$port$target" -H "Authorization: Bearer $token" -d '{"currentPage":2,"perPage":10}' |
  head -c 200
echo
duration=${HTTP_LOAD_DURATION:-10s}
echo "-- POST $target, 64 connections, 4 threads, $duration"
wrk -t4 -c64 -d"$duration" --latency -s "$work/post.lua" "http://127.0.0.1:$port$target" |
  grep -E "Requests/sec|Transfer/sec|^ +(50|75|90|99)%|Socket errors|Non-2xx"
