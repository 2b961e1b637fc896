-- The tables of the demo service "Склад" (510) through their own request, after logging in as
-- demo/demo (the token in $T, $API the server's /api/v2):
--   the table "Остатки" (5200) of the service engine, page 2 of its 25 rows:
--     curl -H "Authorization: Bearer $T" -d '{"currentPage":2,"perPage":10}' \
--       "$API/services/510/tables/5200?idOrg=a1000000-0000-4000-8000-000000000510"
--   a search over every column, a sort by the quantity, a column filter on the goods:
--     curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"filter":"Товар 1*"}' \
--       "$API/services/510/tables/5200?idOrg=a1000000-0000-4000-8000-000000000510"
--     curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"sortBy":"5202","sortDesc":true}' \
--       "$API/services/510/tables/5200?idOrg=a1000000-0000-4000-8000-000000000510"
--     curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"customFilter":{"5201":"Товар 2*"}}' \
--       "$API/services/510/tables/5200?idOrg=a1000000-0000-4000-8000-000000000510"
--   the table "Поставки склада" (5210, versionTable 2) of engine v2, its 12 rows of the user:
--     curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":5}' \
--       "$API/services/510/tables/5210?idOrg=a1000000-0000-4000-8000-000000000510"

insert into p_serv (id_prmt, id_serv, id_prmt_own, id_dct_type, name, ord, visible, attr_prmt, tbl_prmt, config) values
  (5210, 510, null, 14994, 'Поставки склада', '0', 1, null, 'object_relation_count_service',
   '{"versionTable": 2, "sortV2": [{"id": "5211"}]}'),
  (5211, 510, 5210, 14976, 'Поставка', '1', 1, 'vl_text', 'object_relation_count_service', '{}')
on conflict (id_prmt) do update set id_serv = excluded.id_serv, id_prmt_own = excluded.id_prmt_own,
  id_dct_type = excluded.id_dct_type, name = excluded.name, ord = excluded.ord, visible = excluded.visible,
  attr_prmt = excluded.attr_prmt, tbl_prmt = excluded.tbl_prmt, config = excluded.config;

insert into object_relation_count_service (id_serv, id_pers, id_prmt, vl_text)
select 510, c.id_obj_pers, 5210, 'Поставка ' || n
  from code_access c cross join generate_series(1, 12) n
 where c.login = 'demo'
   and not exists (select 1 from object_relation_count_service where id_serv = 510 and id_prmt = 5210);
