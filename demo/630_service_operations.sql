-- A table of engine v2 of the demo service "Склад" (510): "Остатки" (5120), with a column
-- "Описание" (5121), three rows of the demo user; and a report of the service. A mass change
-- hands every row to "serv V2 SaveParametrs", here the stand-in of tests/fixtures/630_service_operations.sql
-- that records the JSON it is given in test_calls. With the login answer's accessToken in $T:
--   curl -s http://127.0.0.1:3001/api/v2/service/apply-mass-change -H "Authorization: Bearer $T" \
--     -d '{"id_obj":"510","id_param":"5120","id_col":"5121","value":"пересчитано"}'
-- and what the database received, one JSON a row:
--   psql "host=127.0.0.1 port=$(cat .local/pg.port) user=postgres dbname=tarvik_demo" \
--     -c "select args #>> '{id_row,0}', args ->> 'value' from test_calls where fn = 'serv V2 SaveParametrs' order by id"
-- A report of the service through the demo's report program (demo/report_program.sh), then the
-- file by its id:
--   curl -s http://127.0.0.1:3001/api/v2/services/510/create-report -H "Authorization: Bearer $T" \
--     -d '{"idOrg":"a1000000-0000-4000-8000-000000000510","idParam":"5120","idRow":"2"}'
--                                              {"code":0,"result":{"id":"…","fileName":"Акт.pdf","size":…}}

insert into p_serv (id_prmt, id_prmt_own, name, attr_prmt, tbl_prmt, id_dct_type, config, ord) values
  (5120, null, 'Остатки', null, 'object_relation_count_service', 0, '{"versionTable":2}', '0'),
  (5121, 5120, 'Описание', 'discription', 'object_relation_count_service', 14976, '{}', '1')
on conflict do nothing;

insert into object_relation_count_service (id_serv, id_pers, id_prmt, discription)
select 510, c.id_obj_pers, 5120, r.d
  from code_access c cross join (values ('Гвозди'), ('Шурупы'), ('Саморезы')) r(d)
 where c.login = 'demo';
