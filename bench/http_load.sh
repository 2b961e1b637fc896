#!/usr/bin/env bash
# HTTP load on the engine (Release build): wrk at 64 connections against GET /health and a small
# JSON answer on 127.0.0.1; prints requests/s and the latency percentiles.
# Usage: http_load.sh BUILD_DIR   (as make bench calls it)
set -euo pipefail
build=${1:?build dir}
server="$build/bench/httpserver/http_load_server"
[[ -x "$server" ]] || { echo "http_load: $server not built"; exit 1; }
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" "$port" >/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
for _ in $(seq 50); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.1
done
duration=${HTTP_LOAD_DURATION:-10s}
for path in /health /json; do
  echo "-- GET $path, 64 connections, 4 threads, $duration"
  wrk -t4 -c64 -d"$duration" --latency "http://127.0.0.1:$port$path" |
    grep -E "Requests/sec|Transfer/sec|^ +(50|75|90|99)%|Socket errors|Non-2xx"
done
