#!/usr/bin/env bash
# make bench: a Release build with the benchmarks, then every bench_* executable in turn.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=ON -DTARVIK_BENCH=ON >/dev/null
cmake --build build/bench
work=$(mktemp -d /tmp/tarvik-bench.XXXXXX)
chmod 755 "$work"
trap 'bash scripts/pg.sh stop "$work/pg"; rm -rf "$work"' EXIT
port=$(bash scripts/pg.sh start "$work/pg")
export TARVIK_TEST_PG="host=127.0.0.1 port=$port user=postgres"
export TARVIK_TEST_TEMPLATE=tarvik_fixture
bash scripts/load-fixtures.sh "$TARVIK_TEST_PG" "$TARVIK_TEST_TEMPLATE"
for b in $(find build/bench/bench -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $b"
  "$b"
done
for s in $(find bench -name '*.sh' | sort); do
  [[ -e "$s" ]] && { echo "== $s"; bash "$s" "$root/build/bench"; }
done
