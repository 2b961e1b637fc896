#!/usr/bin/env bash
# make run: a Release build, a local PostgreSQL cluster under .local/ (made once, reused), the
# demo database, a configuration for it under .local/, then tarvik-server in the foreground.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF >/dev/null
cmake --build build/release

local_dir="$root/.local"
mkdir -p "$local_dir"
chmod 755 "$local_dir"
port_file="$local_dir/pg.port"
[[ -f "$port_file" ]] || /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >"$port_file"
port=$(cat "$port_file")
if [[ ! -f "$local_dir/pg/postmaster.pid" ]] || ! kill -0 "$(head -n 1 "$local_dir/pg/postmaster.pid")" 2>/dev/null; then
  rm -f "$local_dir/pg/postmaster.pid"
  bash scripts/pg.sh start "$local_dir/pg" "$port" >/dev/null
fi
conninfo="host=127.0.0.1 port=$port user=postgres"
if ! psql -X -tA "$conninfo dbname=postgres" -c "select 1 from pg_database where datname='tarvik_demo'" | grep -q 1; then
  echo "run: loading the demo database"
  bash scripts/load-fixtures.sh "$conninfo" tarvik_demo "$root"/demo/*.sql
fi
export TARVIK_DEMO_PG_PORT="$port"
exec bash scripts/run-server.sh "$local_dir" "$port"
