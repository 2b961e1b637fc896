-- Selection lists of the demo service "Склад" (510): its link "Накладная" (5110) lists the 40
-- delivery notes of the demo contract, of which the two the user already chose are left out;
-- the column "Поставщик" (5122) of its table "Остатки" (5120) lists the 30 counterparties with a
-- create button. With a token of the user "demo" in $T (POST /api/v2/auth/login) and
--   O=a1000000-0000-4000-8000-000000000510
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"firstRun":true,"id_org":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/service/getList/510/5110          10 of 38 notes ("totalRows": 38)
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"filter":"Н-3*","sortBy":"c1","sortDesc":true,"id_org":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/service/getList/510/5110          the notes Н-3… from the last
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"id_col":"5122","id_row":"r1","id_org":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/service/getListForTable/510/5120  10 of 30, "create": [Контрагент]
--   (the same without "id_org" answers 4005 "Неправильный идентификатор организации")
-- A column filter ("customFilter":{"Номер":"Н-1"}) reads a cell as an object: the texts of these
-- lists carry their cells as {"value": …}.

create temporary table demo_user as select id_obj_pers as id from code_access where login = 'demo';

insert into sys_sql (name, body) values
  ('демо накладные склада', $sql$--#ls "Номер"
select o.id_obj as id, jsonb_build_object('value', o.code)::text as "Номер",
       jsonb_build_object('value', o.name)::text as "Документ"
  from object o where o.id_cls = 9101$sql$),
  ('демо поставщики склада', $sql$select o.id_obj as id, jsonb_build_object('value', o.code)::text as "Наименование",
       jsonb_build_object('value', o.code_cond)::text as "Краткое имя"
  from object o where o.id_cls = 1103 and o.act = 1 order by o.code$sql$)
on conflict (name) do update set body = excluded.body;

insert into p_serv (id_prmt, id_serv, id_dct_type, name, ord, visible, config) values
  (5110, 510, 1500028, 'Накладная', '4', 1,
   '{"type": 1500028, "queryselect": "демо накладные склада", "saveTableColumn": "id_obj_mem"}'),
  (5120, 510, 0, 'Остатки', '5', 1, '{}'),
  (5122, 510, 14997, 'Поставщик', '6', 1, '{"queryselect": "демо поставщики склада", "reselection": true}')
on conflict (id_prmt) do update set config = excluded.config, name = excluded.name;

-- The two notes the user already chose for the link.
insert into object_relation_count_service (id_serv, id_pers, id_prmt, id_obj_mem)
select 510, (select id from demo_user), 5110, o.id_obj
  from object o where o.id_cls = 9101 and o.code in ('Н-1', 'Н-2');

-- The create button of the table's cell picker.
insert into sel_buttons (id_prmt, n, cls, title, org) values (5120, 1, 1103, 'Контрагент', '-1');
