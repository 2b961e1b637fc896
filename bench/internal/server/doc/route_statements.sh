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
name=route_statements
source "$root/bench/lib/server_kit.sh"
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
write_server_config 8 error
start_server
token=$(login_token demo 2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea)
stop_server
base="http://127.0.0.1:$port/api/v2/documents/d0c00000-0000-4000-8000-000000000001"
count() {  # method path [body]
  if [[ $1 == GET ]]; then count_statements "$n" -H "Authorization: Bearer $token" "$base$2"
  else count_statements "$n" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d "$3" "$base$2"; fi
}
printf '%-28s %s\n' "middlewares (timeline)" "$(count GET /get-timeline)"
printf '%-28s %s\n' "card all_document" "$(count GET /links/all_document)"
printf '%-28s %s\n' "v1 30000100 page of 20" "$(count POST /tables/30000100 '{"currentPage":1,"perPage":20}')"
printf '%-28s %s\n' "v1 30000100 page of 200" "$(count POST /tables/30000100 '{"currentPage":1,"perPage":200}')"
printf '%-28s %s\n' "v2 30000200 page of 20" "$(count POST /tables/30000200 '{"currentPage":1,"perPage":20}')"
printf '%-28s %s\n' "v2 30000200 page of 200" "$(count POST /tables/30000200 '{"currentPage":1,"perPage":200}')"
