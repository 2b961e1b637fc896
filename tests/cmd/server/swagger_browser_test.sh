#!/usr/bin/env bash
# The API description page in a real browser: tarvik-server on a free port of 127.0.0.1, headless
# Chromium renders /swagger/v2/index.html, and the rendered page lists the routes of the server.
#   swagger_browser_test.sh SERVER_BINARY REPO_ROOT
set -euo pipefail
server=${1:?server binary}
root=${2:?repository root}
work=$(mktemp -d /tmp/tarvik-swagger.XXXXXX)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
bash "$root/scripts/make-geodb.sh" "$work/data/GeoDB.sqlite"
cat >"$work/server.json" <<JSON
{"http": {"address": "127.0.0.1:$port"}, "paths": {"geoDB": "$work/data/GeoDB.sqlite"}, "disabledScheduler": true}
JSON
(cd "$work" && exec "$server" --config "$work/server.json" --data-dir "$work/data" run >"$work/server.log" 2>&1) &
pid=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fsS "http://127.0.0.1:$port/health" >/dev/null || { cat "$work/server.log"; echo "server did not start"; exit 1; }

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile" --virtual-time-budget=15000)
[[ $(id -u) -eq 0 ]] && flags+=(--no-sandbox)
url="http://127.0.0.1:$port/swagger/v2/index.html"
chromium "${flags[@]}" --dump-dom "$url" >"$work/dom.html" 2>"$work/chromium.log" || true
chromium "${flags[@]}" --window-size=1280,2000 --screenshot="$work/page.png" "$url" >/dev/null 2>&1 || true

fail=0
# The viewer rendered the live description: its title, version and operations.
for text in "Tarvik ERP API" "2.3.5" "/api/v2" 'data-path="/adm/'; do
  grep -qF "$text" "$work/dom.html" || { echo "the rendered page lacks: $text"; fail=1; }
done
# The description it rendered holds the routes the server has.
curl -fsS "http://127.0.0.1:$port/swagger/v2/doc.json" >"$work/doc.json"
for text in '"/auth/login"' '"/documents/{idDoc}"' '"/tools/qrcode"' '"/sessions/{id}"'; do
  grep -qF "$text" "$work/doc.json" || { echo "the description lacks: $text"; fail=1; }
done
size=$(stat -c %s "$work/page.png" 2>/dev/null || echo 0)
(( size > 20000 )) || { echo "screenshot missing or blank ($size bytes)"; fail=1; }
if (( fail )); then
  tail -n 20 "$work/chromium.log"
  exit 1
fi
echo "1 passed, 0 failed"
