#!/usr/bin/env bash
# Starts what exists of tarvik-server against the demo database (grows with the server).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
local_dir=${1:?}
port=${2:?}
server="$root/build/release/cmd/server/tarvik-server"
echo "run: demo database tarvik_demo on 127.0.0.1:$port (stop the cluster with: bash scripts/pg.sh stop $local_dir/pg)"
if [[ -x "$server" ]]; then
  exec "$server" --version
else
  echo "run: tarvik-server is not built yet"
fi
