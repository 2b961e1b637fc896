#!/usr/bin/env bash
# Load on the document card (Release build): tarvik-server on 127.0.0.1 against a database made
# from the fixture template, holding a card of 20 header parameters of every storage kind; wrk
# at 64 connections on GET /documents/:idDoc/links/all_document. Prints requests/s, the latency
# percentiles, the statements one card runs (beside those of the authentication and maintenance
# middlewares, measured on a route that runs only them) and the peak of open connections.
# Usage: card_load.sh BUILD_DIR   (as make bench calls it; TARVIK_TEST_PG and
#        TARVIK_TEST_TEMPLATE name the test server and its fixture template)
set -euo pipefail
build=${1:?build dir}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
server="$build/cmd/server/tarvik-server"
name=card_load
source "$root/bench/lib/server_kit.sh"
[[ -x "$server" ]] || { echo "card_load: $server not built"; exit 1; }
: "${TARVIK_TEST_PG:?}" "${TARVIK_TEST_TEMPLATE:?}"
duration=${CARD_LOAD_DURATION:-10s}
max_conns=${CARD_LOAD_MAX_CONNS:-20}
db=card_bench_$$
work=$(mktemp -d /tmp/tarvik-card-load.XXXXXX)
pid=
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  psql -X -q "$TARVIK_TEST_PG dbname=postgres" -c "drop database if exists $db" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
psql_db=(psql -X -q -tA -v ON_ERROR_STOP=1 "$TARVIK_TEST_PG dbname=$db")
psql -X -q "$TARVIK_TEST_PG dbname=postgres" -c "create database $db template $TARVIK_TEST_TEMPLATE" >/dev/null

doc=b0c00000-0000-4000-8000-000000000001
"${psql_db[@]}" >/dev/null <<SQL
insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('b0c00000-0000-4000-8000-0000000000a1', 2102, 1, 'ОРГ', 'ООО «Тарвик»', 'Тарвик'),
  ('b0c00000-0000-4000-8000-0000000000b1', 2103, 1, 'К-1', 'Контрагент', 'Контрагент'),
  ('b0c00000-0000-4000-8000-0000000000e1', 2104, 1, 'Черновик', '', 'Черновик');
insert into object (id_obj, id_cls, act, code, code_cond, name, id_grown, id_obj_own, id_stage, day_doc) values
  ('$doc', 2101, 1, 'Д-1', 'Договор Д-1', 'Договор', 'b0c00000-0000-4000-8000-0000000000a1',
   'b0c00000-0000-4000-8000-0000000000b1', 'b0c00000-0000-4000-8000-0000000000e1', '2024-03-05');
insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt)
select 2101000 + n, k.type, 0, k.config::jsonb, k.tbl, k.col
  from generate_series(1, 20) n
  join (values (0, 14976, 'op_vl', 'vl', '{"visible": true}'),
               (1, 14993, 'op_num', 'vl', '{"visible": true}'),
               (2, 16060, 'object', 'day_doc', '{"visible": true}'),
               (3, 14997, 'object', 'id_obj_own', '{"visible": true, "edit": []}'),
               (4, 1500027, 'op_bool', 'vl', '{"visible": true, "view": []}'),
               (5, 14997, 'op_vl', 'vl', '{"visible": true, "decoration": [{"condition": "c", "class": "red"}]}'),
               (6, 1500041, 'op_time', 'vl', '{"visible": true}'),
               (7, 1500043, 'op_interval', 'vl', '{"visible": true}'),
               (8, 14976, 'op_text', 'vl', '{"visible": true, "notificators": ["n"]}'),
               (9, 14997, 'object_relation', 'id_obj_mem', '{"visible": true}'))
       k(m, type, tbl, col, config) on k.m = n % 10;
insert into class_parameter (id_cls, id_prmt, ord) select 2101, 2101000 + n, n from generate_series(1, 20) n;
insert into op_vl select '$doc', id_prmt, 'значение ' || id_prmt from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_vl';
insert into op_text select '$doc', id_prmt, 'текст' from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_text';
insert into op_num select '$doc', id_prmt, 1250.5 from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_num';
insert into op_bool select '$doc', id_prmt, true from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_bool';
insert into op_time select '$doc', id_prmt, '10:30' from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_time';
insert into op_interval select '$doc', id_prmt, '01:30' from parameter where id_prmt between 2101001 and 2101020 and tbl_prmt = 'op_interval';
insert into object_relation select '$doc', id_prmt, 'b0c00000-0000-4000-8000-0000000000b1' from parameter
 where id_prmt between 2101001 and 2101020 and tbl_prmt = 'object_relation';
insert into classification (id_cls, name, struct) select 2101, 'Договор',
  jsonb_build_object('rows', jsonb_build_array(jsonb_build_object('components',
    (select jsonb_agg(jsonb_build_object('type', case when n % 10 in (3, 5, 9) then 'link' when n % 10 = 4 then 'bool'
                                                      else 'text' end, 'id', (2101000 + n)::text) order by n)
       from generate_series(1, 20) n))),
    'components', jsonb_build_array(jsonb_build_object('link', 'main', 'title', 'Основное', 'rows', '[]'::jsonb)));
insert into test_script (fn, result) values
  ('object_documentmanagement', '[{"idetap":"e2","name":"На согласование","direction":"forward","pos":10},
    {"idetap":"e3","name":"Аннулировать","direction":"backward","pos":1000}]'),
  ('меню документа - печать', '[{"id":"r1","title":"Договор","format":"pdf","type":"report","extList":"[\"pdf\"]"}]'),
  ('document title', '"Черновик"');
select test_make_employee('Нагрузка', 'bench', encode(sha256('bench'), 'hex'), false, null);
SQL
# The stubs record every call; under load that table only grows, so it is emptied as it goes.
"${psql_db[@]}" -c "create or replace rule test_calls_off as on insert to test_calls do instead nothing" >/dev/null

write_server_config "$max_conns"
start_server
token=$(login_token bench "$(printf bench | sha256sum | cut -d' ' -f1)")
auth="Authorization: Bearer $token"
card="http://127.0.0.1:$port/api/v2/documents/$doc/links/all_document"
code=$(curl -s -H "$auth" "$card" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')
[[ "$code" == 0 ]] || { echo "card_load: the card answered code $code"; exit 1; }
stop_server
n=50
middleware=$(count_statements $n -H "$auth" "http://127.0.0.1:$port/api/v2/documents/$doc/get-timeline")
whole=$(count_statements $n -H "$auth" "$card")

start_server
echo "-- GET /documents/:idDoc/links/all_document (20 header parameters), 64 connections, 4 threads, $duration, maxConns $max_conns"
load_with_wrk "$duration" "$max_conns" -H "$auth" "$card"
echo "statements per card: $((whole - middleware)) (and $middleware of the middlewares)"
echo "peak connections: $peak_connections of maxConns $max_conns"
