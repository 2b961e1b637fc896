#!/usr/bin/env bash
# The test command: set-up, a sanitised Debug build, a throwaway PostgreSQL on 127.0.0.1 with the
# fixture database as template, the stand-in services, then every test through ctest.
# Everything started here is stopped on the way out, also when tests fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

build=${TARVIK_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=ON -DTARVIK_SHARED_LIBS=ON >/dev/null
cmake --build "$build"

work=$(mktemp -d /tmp/tarvik-test.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  set +e
  bash scripts/pg.sh stop "$work/pg"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$(bash scripts/pg.sh start "$work/pg")
export TARVIK_TEST_PG="host=127.0.0.1 port=$port user=postgres"
export TARVIK_TEST_TEMPLATE=tarvik_fixture
bash scripts/load-fixtures.sh "$TARVIK_TEST_PG" "$TARVIK_TEST_TEMPLATE"
# The group whose members log in with a password (see pg.sh), made once: tests that make it
# themselves at the same time would race on the name.
"${PGBIN:-/usr/lib/postgresql/15/bin}/psql" -X -q -v ON_ERROR_STOP=1 "$TARVIK_TEST_PG dbname=postgres" -c "create role tarvik_password_login nologin" >/dev/null
export TARVIK_TEST_WORK="$work"

# Stand-in services: each scripts/standins/*.sh is sourced and may start a process, append its pid
# to pids and export the address its tests read.
for standin in scripts/standins/*.sh; do
  [[ -e "$standin" ]] && source "$standin"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
