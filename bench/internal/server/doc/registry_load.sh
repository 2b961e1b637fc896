#!/usr/bin/env bash
# Load on the registry page and its export (Release build): tarvik-server on 127.0.0.1 against a database made
# from the fixture template, holding a class of 100,000 documents with 10 columns of every common
# storage kind; wrk at 64 connections posting POST /documents/get-documents for the first page,
# for page 40 of 50 rows (every row read and counted) and for a search that matches a tenth of
# the documents. Prints requests/s, the latency percentiles, rows/s, the statements one page runs
# (beside those of the authentication and maintenance middlewares, measured on a route that runs
# only them) and the server's peak resident memory; then the export of the whole registry (every
# row into a stored workbook): seconds, rows/s, file size, statements and peak resident memory.
# Usage: registry_load.sh BUILD_DIR   (as make bench calls it; TARVIK_TEST_PG and
#        TARVIK_TEST_TEMPLATE name the test server and its fixture template)
set -euo pipefail
build=${1:?build dir}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
server="$build/cmd/server/tarvik-server"
name=registry_load
source "$root/bench/lib/server_kit.sh"
[[ -x "$server" ]] || { echo "registry_load: $server not built"; exit 1; }
: "${TARVIK_TEST_PG:?}" "${TARVIK_TEST_TEMPLATE:?}"
duration=${REGISTRY_LOAD_DURATION:-10s}
max_conns=${REGISTRY_LOAD_MAX_CONNS:-20}
docs=${REGISTRY_LOAD_DOCS:-100000}
db=registry_bench_$$
work=$(mktemp -d /tmp/tarvik-registry-load.XXXXXX)
pid=
cleanup() {
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  psql -X -q "$TARVIK_TEST_PG dbname=postgres" -c "drop database if exists $db" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
psql_db=(psql -X -q -tA -v ON_ERROR_STOP=1 "$TARVIK_TEST_PG dbname=$db")
psql -X -q "$TARVIK_TEST_PG dbname=postgres" -c "create database $db template $TARVIK_TEST_TEMPLATE" >/dev/null

org=b0c00000-0000-4000-8000-0000000000a1
cls_obj=b0c00000-0000-4000-8000-0000000000c1
"${psql_db[@]}" >/dev/null <<SQL
insert into classification (id_cls, name, id_obj, sort_desc, sort_by_sort) values (3101, 'Реестр', '$cls_obj', false, false);
insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('$org', 3102, 1, 'ОРГ', 'ООО «Тарвик»', 'Тарвик'),
  ('b0c00000-0000-4000-8000-0000000000b1', 3103, 1, 'К-1', 'Контрагент', 'Контрагент');
insert into test_registry_definitions values
  (3101, 1, 'Номер', 14976, 3101001, 0, 'object', 'code', null),
  (3101, 2, 'Дата', 16060, 3101002, 16060, 'object', 'day_doc', '{"format": "dd.mm.yyyy"}'),
  (3101, 3, 'Предмет', 14976, 3101003, 0, 'op_vl', 'vl', '{"ref": true}'),
  (3101, 4, 'Сумма', 14993, 3101004, 0, 'op_num', 'vl', '{"sumReestr": true}'),
  (3101, 5, 'Примечание', 14976, 3101005, 0, 'op_text', 'vl', null),
  (3101, 6, 'Подписан', 1500027, 3101006, 0, 'op_bool', 'vl', null),
  (3101, 7, 'Время', 1500041, 3101007, 0, 'op_time', 'vl', null),
  (3101, 8, 'Срок', 1500043, 3101008, 0, 'op_interval', 'vl', null),
  (3101, 9, 'Контрагент', 14997, 3101009, 0, 'object_relation', '', '{"ref": true}'),
  (3101, 10, 'Стоимость', 14976, 3101010, 0, 'op_vl', 'vl', '{"format": "currency"}');
insert into object (id_cls, act, code, id_grown, day_doc, sort)
  select 3101, 1, 'Д-' || lpad(n::text, 6, '0'), '$org', date '2020-01-01' + n % 2000, n
    from generate_series(1, $docs) n;
insert into op_vl select id_obj, 3101003, case when sort % 10 = 0 then 'поставка станков ' else 'услуги ' end || sort
  from object where id_cls = 3101;
insert into op_num select id_obj, 3101004, sort * 1.5 from object where id_cls = 3101;
insert into op_text select id_obj, 3101005, 'примечание' from object where id_cls = 3101;
insert into op_bool select id_obj, 3101006, sort % 2 = 0 from object where id_cls = 3101;
insert into op_time select id_obj, 3101007, '10:30' from object where id_cls = 3101;
insert into op_interval select id_obj, 3101008, '3 days' from object where id_cls = 3101;
insert into object_relation select id_obj, 3101009, 'b0c00000-0000-4000-8000-0000000000b1' from object where id_cls = 3101;
insert into op_vl select id_obj, 3101010, (sort * 2)::text from object where id_cls = 3101;
create index on op_vl (id_obj, id_prmt);
create index on op_num (id_obj, id_prmt);
create index on op_text (id_obj, id_prmt);
create index on op_time (id_obj, id_prmt);
create index on op_interval (id_obj, id_prmt);
create index on object_relation (id_obj_own, id_prmt);
analyze;
select test_make_employee('Нагрузка', 'bench', encode(sha256('bench'), 'hex'), false, null);
SQL
"${psql_db[@]}" -c "insert into test_access_orgs select id_obj_pers, '$cls_obj', '$org' from code_access where login = 'bench'" >/dev/null
"${psql_db[@]}" -c "insert into test_script (fn, result) values ('реестр - кнопка экспорта', '{\"export\": true}')" >/dev/null
# The stubs record every call; under load that table only grows.
"${psql_db[@]}" -c "create or replace rule test_calls_off as on insert to test_calls do instead nothing" >/dev/null

write_server_config "$max_conns"

start_server
token=$(login_token bench "$(printf bench | sha256sum | cut -d' ' -f1)") || { echo "registry_load: no login"; exit 1; }
auth="Authorization: Bearer $token"
url="http://127.0.0.1:$port/api/v2/documents/get-documents?idCls=3101"
declare -A bodies=(
  [first]='{"currentPage":1,"perPage":50,"sortBy":"c1"}'
  [page40]='{"currentPage":40,"perPage":50,"sortBy":"c1"}'
  [search]='{"currentPage":1,"perPage":50,"sortBy":"c1","filter":"станк*"}'
)
for k in first page40 search; do
  answer=$(curl -s -H "$auth" -d "${bodies[$k]}" "$url" |
    /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); x=r.get("result"); print(r["code"], x["totalRows"], len(x["items"])) if x else print(r)')
  echo "$k: code, totalRows, rows: $answer"
done

stop_server
n=20
# The timeline of a document that is not there: the middlewares and one statement of its own.
middleware=$(count_statements $n -H "$auth" "http://127.0.0.1:$port/api/v2/documents/00000000-0000-4000-8000-000000000000/get-timeline")
for k in first page40 search; do
  whole=$(count_statements $n -H "$auth" -d "${bodies[$k]}" "$url")
  echo "$k: statements per page: $((whole - middleware)) (and $middleware of the middlewares)"
done

for k in first page40 search; do
  start_server
  cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '${bodies[$k]}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
  echo "-- POST get-documents $k ($docs documents, 10 columns), 64 connections, 4 threads, $duration, maxConns $max_conns"
  out=$(wrk -t4 -c64 -d"$duration" --latency -s "$work/post.lua" "$url")
  grep -E "Requests/sec|^ +(50|99)%|Socket errors|Non-2xx" <<<"$out"
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  case $k in
    first) rows=50 ;;
    page40) rows=$docs ;;
    search) rows=$((docs / 10)) ;;
  esac
  echo "rows read per second: $(/usr/bin/python3 -c "print(round($rps * $rows))")"
  echo "peak RSS of the server: $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
  stop_server
done

export_url="http://127.0.0.1:$port/api/v2/documents/export?idCls=3101"
export_body='{"sortBy":"c1"}'
export_statements=$(count_statements 3 -H "$auth" -d "$export_body" "$export_url")
start_server
begin=$(date +%s.%N)
answer=$(curl -s -H "$auth" -d "$export_body" "$export_url")
end=$(date +%s.%N)
echo "-- POST export of the registry ($docs documents, 10 columns)"
echo "answer: $answer"
/usr/bin/python3 -c "s = $end - $begin; print(f'seconds: {s:.2f}, rows/s: {round($docs / s)}')"
echo "statements per export: $((export_statements - middleware)) (and $middleware of the middlewares)"
echo "peak RSS of the server: $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
stop_server
