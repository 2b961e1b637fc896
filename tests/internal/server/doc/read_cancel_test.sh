#!/usr/bin/env bash
# A client that leaves a table page cancels its reads, nested ones included: tarvik-server on the
# demo database, whose cell rights check ("doc GetEdit", run nested on the page's connections)
# sleeps 30 s; the client gives up after 2 s. Soon after that (bounds of seconds, loose enough for
# a loaded machine, far below the sleep) no statement of the page is left in pg_stat_activity, and
# another request of the same database, which needs the connections the page held, is answered.
# Usage: read_cancel_test.sh SERVER_BINARY SOURCE_ROOT   (TARVIK_TEST_PG names the test server)
set -euo pipefail
server=${1:?server binary}
root=${2:?source root}
: "${TARVIK_TEST_PG:?}"
db=read_cancel_$$
work=$(mktemp -d /tmp/tarvik-read-cancel.XXXXXX)
pid=
psql_q=("${PGBIN:-/usr/lib/postgresql/15/bin}/psql" -X -q -tA -v ON_ERROR_STOP=1)
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  "${psql_q[@]}" "$TARVIK_TEST_PG dbname=postgres" -c "drop database if exists $db with (force)" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [[ -f "$work/server.log" ]] && tail -20 "$work/server.log"; exit 1; }

bash "$root/scripts/load-fixtures.sh" "$TARVIK_TEST_PG" "$db" "$root"/demo/*.sql >/dev/null 2>&1
psql_db=("${psql_q[@]}" "$TARVIK_TEST_PG dbname=$db")
"${psql_db[@]}" -c "update sys_sql_core set body = 'select pg_sleep(30) is null' where name = 'doc GetEdit'" >/dev/null

pg_port=$(sed -E 's/.*port=([0-9]+).*/\1/' <<<"$TARVIK_TEST_PG")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash "$root/scripts/make-geodb.sh" "$work/GeoDB.sqlite" >/dev/null
# Three connections: all of them are the page's (the engine takes three), so the other request
# is served only once the page has given them back.
cat >"$work/server.json" <<JSON
{
  "database": "main",
  "databases": [{"id": "main", "host": "127.0.0.1", "port": $pg_port, "user": "postgres", "password": "encrypted:",
                 "base": "$db", "timeZone": "Europe/Moscow", "maxConns": 3}],
  "http": {"address": "127.0.0.1:$port"},
  "log": {"enabled": false, "level": "error"},
  "disabledListens": true,
  "disabledScheduler": true,
  "paths": {"geoDB": "$work/GeoDB.sqlite", "tempDir": "$work/temp", "uploadsDir": "$work/uploads"}
}
JSON
TARVIK_LOG_LEVEL=error "$server" --config "$work/server.json" --data-dir "$work" run >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
token=$(curl -s "http://127.0.0.1:$port/api/v2/auth/login" -H 'Content-Type: application/json' \
  -d '{"login":"demo","hash":"2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea"}' |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["result"]["accessToken"])')
[[ -n "$token" ]] || fail "no login"
doc=d0c00000-0000-4000-8000-000000000001
base="http://127.0.0.1:$port/api/v2/documents/$doc"
sleeping() {
  "${psql_db[@]}" -c "select count(*) from pg_stat_activity where datname = current_database()
                        and state = 'active' and query like '%pg_sleep(30)%' and pid <> pg_backend_pid()"
}

curl -s -o /dev/null --max-time 2 -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"currentPage":1,"perPage":20}' "$base/tables/30000100" &
page=$!
sleep 1.5
[[ $(sleeping) != 0 ]] || fail "the page runs no sleeping rights check"
wait "$page" || true
left=$(date +%s.%N)
# The other request: the demo contract's timeline, on the database the page was holding.
(curl -s --max-time 10 -H "Authorization: Bearer $token" "$base/get-timeline" >"$work/other.json"
 date +%s.%N >"$work/other.done") &
other=$!
gone=
for _ in $(seq 60); do
  if [[ $(sleeping) == 0 ]]; then gone=$(date +%s.%N); break; fi
  sleep 0.05
done
[[ -n "$gone" ]] || fail "the page's statements still run three seconds after its client left"
wait "$other"
code=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["code"])' "$work/other.json" 2>/dev/null || echo none)
[[ "$code" == 0 ]] || fail "the other request answered $(head -c 300 "$work/other.json")"
/usr/bin/python3 - "$left" "$gone" "$(cat "$work/other.done")" <<'PY'
import sys
left, gone, other = map(float, sys.argv[1:])
print(f"statements gone {gone - left:.2f} s after the client left; the other request answered after {other - left:.2f} s")
if gone - left > 3.0 or other - left > 5.0:
    sys.exit("FAIL: too slow")
PY
echo PASS
