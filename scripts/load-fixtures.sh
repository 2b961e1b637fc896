#!/usr/bin/env bash
# Loads the fixture database into DBNAME: every tests/fixtures/*.sql in name order, each file in
# one transaction, stopping at the first error. Extra files (a demo's content) may follow.
#   load-fixtures.sh "CONNINFO" DBNAME [EXTRA.sql ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
conninfo=${1:?conninfo}
db=${2:?database name}
shift 2
# The versioned client itself: the wrapper in /usr/bin reads every cluster on the machine, and
# fails while another program is making or dropping one.
psql_q=("${PGBIN:-/usr/lib/postgresql/15/bin}/psql" -X -q -v ON_ERROR_STOP=1)
"${psql_q[@]}" "$conninfo dbname=postgres" -c "drop database if exists \"$db\"" -c "create database \"$db\""
for f in "$root"/tests/fixtures/*.sql "$@"; do
  "${psql_q[@]}" -1 "$conninfo dbname=$db" -f "$f" >/dev/null || { echo "fixture $f failed" >&2; exit 1; }
done
