#!/usr/bin/env bash
# Installs what is missing of the build and test dependencies (Debian 12, as root or via sudo).
# Only packages that dpkg does not report as installed are named, so nothing gets upgraded.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done <"$here/packages.txt"

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages used by the tests and the embedded API pages (Node.js comes with the machine).
if [[ -f "$root/scripts/package.json" ]] && command -v npm >/dev/null; then
  if [[ ! -d "$root/.local/npm/node_modules" || "$root/scripts/package.json" -nt "$root/.local/npm/node_modules" ]]; then
    mkdir -p "$root/.local/npm"
    cp "$root/scripts/package.json" "$root/.local/npm/package.json"
    (cd "$root/.local/npm" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
    touch "$root/.local/npm/node_modules"
  fi
fi
