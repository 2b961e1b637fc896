#!/usr/bin/env bash
# Load on the service form (Release build): tarvik-server on 127.0.0.1 against a database made
# from the fixture template, holding a service whose tab has 20 header parameters of every
# storage kind with the user's values; wrk at 64 connections on GET /services/:idServ/links/main.
# Prints requests/s, the latency percentiles, the statements one opening runs (beside those of
# the authentication and maintenance middlewares, measured on the action "close", which runs
# only them) and the peak of open connections.
# Usage: form_load.sh BUILD_DIR   (as make bench calls it; TARVIK_TEST_PG and
#        TARVIK_TEST_TEMPLATE name the test server and its fixture template)
set -euo pipefail
build=${1:?build dir}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
server="$build/cmd/server/tarvik-server"
name=form_load
source "$root/bench/lib/server_kit.sh"
[[ -x "$server" ]] || { echo "form_load: $server not built"; exit 1; }
: "${TARVIK_TEST_PG:?}" "${TARVIK_TEST_TEMPLATE:?}"
duration=${FORM_LOAD_DURATION:-10s}
max_conns=${FORM_LOAD_MAX_CONNS:-20}
db=form_bench_$$
work=$(mktemp -d /tmp/tarvik-form-load.XXXXXX)
pid=
psql_q=("${PGBIN:-/usr/lib/postgresql/15/bin}/psql" -X -q -tA -v ON_ERROR_STOP=1)
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  "${psql_q[@]}" "$TARVIK_TEST_PG dbname=postgres" -c "drop database if exists $db with (force)" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
psql_db=("${psql_q[@]}" "$TARVIK_TEST_PG dbname=$db")
"${psql_q[@]}" "$TARVIK_TEST_PG dbname=postgres" -c "create database $db template $TARVIK_TEST_TEMPLATE" >/dev/null

org=a1000000-0000-4000-8000-000000000690
"${psql_db[@]}" >/dev/null <<SQL
insert into applied_system (id_appl_sstm, name, id_obj, header, help, layout)
select 690, 'Нагрузка', '5f000000-0000-4000-8000-000000000690', 'Форма нагрузки', 'Справка',
  jsonb_build_object('rows', '[]'::jsonb, 'components', jsonb_build_array(jsonb_build_object('link', 'main',
    'title', 'Основное', 'rows', jsonb_build_array(jsonb_build_object('components',
      (select jsonb_agg(jsonb_build_object('type', case when n % 10 in (3, 8) then 'link' when n % 10 = 6 then 'bool'
                                                        when n % 10 = 9 then 'file' else 'text' end,
                                           'id', (690000 + n)::text) order by n)
         from generate_series(1, 20) n))))))::text;
insert into p_serv (id_prmt, id_serv, id_dct_type, bind, name, ord, visible, tbl_prmt, attr_prmt, form_tab, config)
select 690000 + n, 690, k.type, 0, 'П' || n, lpad(n::text, 2, '0'), 1, k.tbl, k.col, 'main', k.config::jsonb
  from generate_series(1, 20) n
  join (values (0, 14976, 'op_vl_service', 'vl', '{}'),
               (1, 14976, 'op_text_service', 'vl', '{"dict": [{"key": "a", "value": "Альфа"}]}'),
               (2, 14993, 'op_num_service', 'vl', '{}'),
               (3, 14997, 'op_num_service', 'vl', '{"queryselect": "serv form picks", "namePrmt": "title"}'),
               (4, 1500041, 'op_time_service', 'vl', '{}'),
               (5, 16060, 'op_vl_dt_service', 'vl_dt', '{}'),
               (6, 1500027, 'op_bool_service', 'vl', '{}'),
               (7, 1500034, 'op_vl_json_service', 'vl', '{"face": [{"value": "vl ->> ''n''"}]}'),
               (8, 14997, 'object_relation_service', 'id_obj_mem', '{}'),
               (9, 1500029, 'op_file_service', 'filename', '{}'))
       k(m, type, tbl, col, config) on k.m = n % 10;
insert into linked_files (id, orig_file_name, size_bytes, fname)
  values ('5f000000-0000-4000-8000-0000000061f1', 'акт.pdf', 10, 'akt');
do \$\$
declare
  u uuid := test_make_employee('Нагрузка', 'bench', encode(sha256('bench'), 'hex'), false, null);
begin
  insert into op_vl_service select 690, u, id_prmt, 'значение' from p_serv where id_serv = 690 and tbl_prmt = 'op_vl_service';
  insert into op_text_service select 690, u, id_prmt, 'a' from p_serv where id_serv = 690 and tbl_prmt = 'op_text_service';
  insert into op_num_service select 690, u, id_prmt, 2 from p_serv where id_serv = 690 and tbl_prmt = 'op_num_service';
  insert into op_time_service select 690, u, id_prmt, '10:30' from p_serv where id_serv = 690 and tbl_prmt = 'op_time_service';
  insert into op_vl_dt_service select 690, u, id_prmt, now() from p_serv where id_serv = 690 and tbl_prmt = 'op_vl_dt_service';
  insert into op_bool_service select 690, u, id_prmt, true from p_serv where id_serv = 690 and tbl_prmt = 'op_bool_service';
  insert into op_vl_json_service select 690, u, id_prmt, '{"n": "x"}' from p_serv where id_serv = 690 and tbl_prmt = 'op_vl_json_service';
  insert into object_relation_service select 690, u, id_prmt, '5f000000-0000-4000-8000-0000000061a1'
    from p_serv where id_serv = 690 and tbl_prmt = 'object_relation_service';
  insert into op_file_service select 690, u, id_prmt, '5f000000-0000-4000-8000-0000000061f1'
    from p_serv where id_serv = 690 and tbl_prmt = 'op_file_service';
end \$\$;
SQL
# The stubs record every call; under load that table only grows, so nothing is recorded.
"${psql_db[@]}" -c "create or replace rule test_calls_off as on insert to test_calls do instead nothing" >/dev/null

write_server_config "$max_conns"
start_server
token=$(login_token bench "$(printf bench | sha256sum | cut -d' ' -f1)")
auth="Authorization: Bearer $token"
form="http://127.0.0.1:$port/api/v2/services/690/links/main?idOrg=$org"
answer=$(curl -s -H "$auth" "$form")
code=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["code"])' "$answer")
[[ "$code" == 0 ]] || { echo "form_load: the form answered $answer"; exit 1; }
stop_server
n=50
middleware=$(count_statements $n -H "$auth" -d '{"action":"close"}' "http://127.0.0.1:$port/api/v2/services/690/exec-action")
whole=$(count_statements $n -H "$auth" "$form")

start_server
echo "-- GET /services/:idServ/links/main (20 header parameters), 64 connections, 4 threads, $duration, maxConns $max_conns"
load_with_wrk "$duration" "$max_conns" -H "$auth" "$form"
echo "statements per opening: $((whole - middleware)) (and $middleware of the middlewares)"
echo "peak connections: $peak_connections of maxConns $max_conns"
