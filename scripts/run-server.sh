#!/usr/bin/env bash
# Starts tarvik-server against the demo database: a configuration and a small GeoIP file under
# .local/ (written once, kept afterwards), then the command run in the foreground (Ctrl-C stops).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
local_dir=${1:?}
port=${2:?}
server="$root/build/release/cmd/server/tarvik-server"
data_dir="$local_dir/data"
config="$local_dir/server.json"
mkdir -p "$data_dir"
bash "$root/scripts/make-geodb.sh" "$data_dir/GeoDB.sqlite"
# The external report program (paths.report, by default DATA/report/Report): the demo's
# stand-in, unless a real program has been put in its place.
report="$data_dir/report/Report"
if [[ ! -e "$report" ]] || grep -q "tarvik demo report program" "$report"; then
  mkdir -p "$data_dir/report"
  install -m 0755 "$root/demo/report_program.sh" "$report"
fi
if [[ ! -f "$config" ]]; then
  cat >"$config" <<JSON
{
  "database": "main",
  "databases": [
    {"id": "main", "host": "127.0.0.1", "port": $port, "user": "postgres", "password": "encrypted:",
     "base": "tarvik_demo", "timeZone": "Europe/Moscow", "maxConns": 20}
  ],
  "http": {"address": "127.0.0.1:3001"},
  "log": {"enabled": false, "level": "info"},
  "paths": {"geoDB": "$data_dir/GeoDB.sqlite", "tempDir": "$data_dir/temp", "uploadsDir": "$data_dir/uploads"}
}
JSON
fi
echo "run: demo database tarvik_demo on 127.0.0.1:$port (stop the cluster with: bash scripts/pg.sh stop $local_dir/pg)"
echo "run: http://127.0.0.1:3001/health"
if [[ -x "$server" ]]; then
  exec "$server" --config "$config" --data-dir "$data_dir" run
else
  echo "run: tarvik-server is not built yet"
fi
