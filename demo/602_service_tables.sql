-- A table of the demo service "Склад" (510) read by engine v2: "Партии" (6020), rows of the user
-- "demo" with a name (6021, shown as "Наименование партии") and a sum (6022). Rows are added and
-- deleted by the pserv functions of tests/fixtures/602_service_tables.sql; the column sets are
-- kept in demo_table_settings (demo/026_table_operations.sql).
-- With a token of the user "demo" in $T (POST /api/v2/auth/login) and
--   O=a1000000-0000-4000-8000-000000000510
--   curl -H "Authorization: Bearer $T" -d '{"count":2,"id_org":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/service/tableRows/510/6020           {"510": {"added": 2}}
--   psql: select id_obj_rlt_cnt from object_relation_count_service where id_prmt = 6020;   (a row id in $R)
--   curl -X DELETE -H "Authorization: Bearer $T" -d '{"rows":["'$R'"],"id_org":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/service/tableRows/510/6020           {"510": {"deleted": 1}}
--   curl -H "Authorization: Bearer $T" -d '{"hiddenFields":["6022"]}' \
--        "http://127.0.0.1:3001/api/v2/services/510/tables/6020/export?idOrg=$O"
--        -> {"id":"<file id>","fileName":"Table.xlsx","size":...}: "1,5" written as the number 1.5,
--        "[b]Гвозди[/b]" as "Гвозди", the sums left out
--   curl -s -L -o Table.xlsx -H "Authorization: Bearer $T" http://127.0.0.1:3001/api/v2/files/download/<file id>
--   curl -H "Authorization: Bearer $T" -d '{"hidden":["6022"],"visible":["6021"]}' \
--        http://127.0.0.1:3001/api/v2/services/510/tables/6020/set-columns  1000 "Сохранение набора колонок выполнено успешно"
--   (a table the services' own engine reads, 6030, answers its export and delete-all-rows with
--   4000 "Операция пока недоступна на этом сервере")

insert into sys_sql (name, body) values
  ('Сохранение колонок таблицы для сервиса', $sql$
insert into demo_table_settings (id_prsn, id_prmt, hidden, visible)
values (:idPrsn, 'serv ' || :idPrmt, (:hidden)::jsonb, (:visible)::jsonb)
on conflict (id_prsn, id_prmt) do update set hidden = excluded.hidden, visible = excluded.visible
$sql$),
  ('Сохранение групп колонок таблицы для сервиса', $sql$
insert into demo_table_settings (id_prsn, id_prmt, groups)
values (:idPrsn, 'serv ' || :idPrmt, (:groups)::jsonb)
on conflict (id_prsn, id_prmt) do update set groups = excluded.groups
$sql$)
on conflict (name) do update set body = excluded.body;

delete from object_relation_count_service where id_serv = 510 and id_prmt = 6020;
insert into object_relation_count_service (id_serv, id_pers, id_prmt, discription, sum1)
select 510, a.id_obj_pers, 6020, v.name, v.sum
  from code_access a, (values ('1,5', 150.0), ('[b]Гвозди[/b]', 42.5), (null, null)) as v(name, sum)
 where a.login = 'demo';
