-- The administration console: named SQL texts to list, open and save, and an operator who is no
-- administrator (login "operator", password "operator"), whose requests meet maintenance mode.

insert into sys_sql (name, body, id_cls, direction) values
  ('demo сотрудники', 'select o.id_obj, o.name from o where o.id_cls = 123531 order by o.name', 123531, 'кадры'),
  ('demo сотрудник по id', 'select o.name from o where o.id_obj = :id_obj::uuid', 123531, null),
  ('demo активные периоды обслуживания', 'select d_start, msg, d_end_forced from sys_maintenance_mode where act', null, 'администрирование');

select test_make_employee('Оператор Олег Петрович', 'operator',
                          '06e55b633481f7bb072957eabcf110c972e86691c3cfedabe088024bffe42f23', false, null);

-- A console text with its "@set" block, over the employees' class: exec-query runs it,
-- copy-debug-query shows it expanded, prepare-params writes the block for it. With the bearer
-- token of POST /api/v2/auth/login ({"login": "demo", "hash": <SHA-256 of "demo">}):
--   curl -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"body":"select o.name from o where o.name ilike :pattern and o.id_obj <> :userid::uuid"}' \
--     http://127.0.0.1:3001/api/v2/adm/prepare-params
--   curl -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"body":"/*\n@set pattern=\u0027%о%\u0027\n*/\nselect o.name from o where o.id_cls = 123531 and o.name ilike :pattern","currentPage":1,"perPage":2}' \
--     http://127.0.0.1:3001/api/v2/adm/exec-query
--   the same body to http://127.0.0.1:3001/api/v2/adm/copy-debug-query answers the text expanded.
insert into sys_sql (name, body, id_cls, direction) values ('demo консоль: сотрудники по имени', $sql$/*
@set userid='00000000-0000-0000-0000-000000000000'
@set pattern='%'
*/
select o.id_obj, o.name, {{userid}} as asked_by
  from o
 where o.id_cls = 123531 and o.name ilike :pattern
 order by o.name$sql$, 123531, 'администрирование');
