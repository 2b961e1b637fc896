#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster on 127.0.0.1.
#   pg.sh start DIR [PORT]   initialise DIR when empty, start on PORT (a free one when omitted);
#                            prints the port
#   pg.sh stop DIR           stop the cluster of DIR by its postmaster pid
# initdb refuses to run as root, so as root the cluster belongs to the postgres user.
set -euo pipefail
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

cmd=${1:?start|stop}
dir=${2:?cluster directory}
case "$cmd" in
  start)
    port=${3:-$(free_port)}
    mkdir -p "$dir"
    [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
    chmod 700 "$dir"
    if [[ ! -f "$dir/PG_VERSION" ]]; then
      as_owner "$PGBIN/initdb" -D "$dir" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir.initdb.log" 2>&1 ||
        { cat "$dir.initdb.log" >&2; exit 1; }
      # Members of this group log in with a password, so tests can check real password logins;
      # every other role keeps trust.
      as_owner sed -i '1i host all +tarvik_password_login 127.0.0.1/32 scram-sha-256' "$dir/pg_hba.conf"
    fi
    as_owner "$PGBIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400 -c timezone=UTC" \
      start >/dev/null || { tail -n 30 "$dir/server.log" >&2; exit 1; }
    echo "$port"
    ;;
  stop)
    if [[ -f "$dir/postmaster.pid" ]]; then
      pid=$(head -n 1 "$dir/postmaster.pid")
      kill -INT "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    ;;
  *) echo "pg.sh: unknown command $cmd" >&2; exit 2 ;;
esac
