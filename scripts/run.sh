#!/usr/bin/env bash
# make run: a Release build, a local PostgreSQL cluster under .local/ (made once, reused), the
# demo database, the SMTP stand-in, a configuration for it under .local/, then tarvik-server in
# the foreground.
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
# The demo database is loaded again whenever a fixture or demo file has changed since it was.
demo_sum=$(cat "$root"/tests/fixtures/*.sql "$root"/demo/*.sql | sha256sum | cut -d' ' -f1)
sum_file="$local_dir/demo.sha256"
if ! psql -X -tA "$conninfo dbname=postgres" -c "select 1 from pg_database where datname='tarvik_demo'" | grep -q 1 ||
  [[ "$(cat "$sum_file" 2>/dev/null)" != "$demo_sum" ]]; then
  echo "run: loading the demo database"
  bash scripts/load-fixtures.sh "$conninfo" tarvik_demo "$root"/demo/*.sql
  echo "$demo_sum" >"$sum_file"
fi
export TARVIK_DEMO_PG_PORT="$port"

# A stand-in started in the background writes DIR/ready once it listens; its output is DIR/log.
await_stand_in() {
  for _ in $(seq 1 100); do
    [[ -f "$1/ready" ]] && return 0
    sleep 0.1
  done
  echo "run: the $2 stand-in did not start" >&2
  cat "$1/log" >&2
  exit 1
}

# The SMTP stand-in the demo mails go to, with a certificate authority of its own that the server
# trusts beside the system's; mails land in .local/mail. Stopped when the server stops.
smtp_dir="$local_dir/smtp"
bash scripts/make-test-ca.sh "$smtp_dir/certs"
smtp_port_file="$local_dir/smtp.port"
[[ -f "$smtp_port_file" ]] || /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >"$smtp_port_file"
smtp_port=$(cat "$smtp_port_file")
rm -f "$smtp_dir/ready"
/usr/bin/python3 scripts/standins/smtp_server.py --certs "$smtp_dir/certs" --mail-dir "$local_dir/mail" \
  --ready "$smtp_dir/ready" "tls:$smtp_port" >"$smtp_dir/log" 2>&1 &
smtp_pid=$!
trap 'kill "$smtp_pid" 2>/dev/null; wait "$smtp_pid" 2>/dev/null' EXIT
await_stand_in "$smtp_dir" SMTP
if ! psql -X -q "$conninfo dbname=tarvik_demo" -c \
  "insert into demo_smtp (id, port) values (1, $smtp_port) on conflict (id) do update set port = excluded.port" 2>/dev/null; then
  echo "run: the demo database predates the mail demo; drop tarvik_demo to have it loaded again" >&2
fi
# The 1C OData service and the counterparty lookup of the integration demos; stopped with the server.
int_dir="$local_dir/integrations"
mkdir -p "$int_dir"
int_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
rm -f "$int_dir/ready"
/usr/bin/python3 scripts/standins/integrations.py "$int_port" "$int_dir/ready" >"$int_dir/log" 2>&1 &
int_pid=$!
trap 'kill "$smtp_pid" "$int_pid" 2>/dev/null; wait "$smtp_pid" "$int_pid" 2>/dev/null' EXIT
await_stand_in "$int_dir" integrations
if ! psql -X -q "$conninfo dbname=tarvik_demo" -c "update demo_integrations set port = $int_port" 2>/dev/null; then
  echo "run: the demo database predates the integration demo; drop tarvik_demo to have it loaded again" >&2
fi
echo "run: 1C OData and counterparty lookup stand-in on 127.0.0.1:$int_port"
cat /etc/ssl/certs/ca-certificates.crt "$smtp_dir/certs/ca.pem" >"$smtp_dir/trust.pem"
export SSL_CERT_FILE="$smtp_dir/trust.pem"
echo "run: SMTP stand-in on 127.0.0.1:$smtp_port, mails saved in $local_dir/mail"
bash scripts/run-server.sh "$local_dir" "$port"
