-- The table "Остатки" (5200) of the demo service "Склад" (510): eight columns of several kinds
-- (text, summed number, date, flag, a link to the demo contract, interval, a range of four parts
-- and the row-object column with the table's add button), and 25 rows of the user "demo".
--   psql: select count(*) from object_relation_count_service where id_serv = 510 and id_prmt = 5200;

create temporary table demo_table_user as select id_obj_pers as id from code_access where login = 'demo';

update applied_system set config = coalesce(config, '[]'::jsonb) || '[{"id": "5200", "mode": 1}]'::jsonb
 where id_appl_sstm = 510 and not coalesce(config @> '[{"id": "5200"}]'::jsonb, false);

insert into p_serv (id_prmt, id_serv, id_prmt_own, id_dct_type, name, ord, visible, attr_prmt, tbl_prmt, config) values
  (5200, 510, null, 14994, 'Остатки', '0', 1, null, null, '{}'),
  (5201, 510, 5200, 14976, 'Товар', '1', 1, 'vl_text', 'orc', '{"sort": "1 asc"}'),
  (5202, 510, 5200, 14993, 'Количество', '2', 1, 'vl_num', 'orc', '{"sumcolumn": true}'),
  (5203, 510, 5200, 16060, 'Поступил', '3', 1, 'vl_date', 'orc', '{}'),
  (5204, 510, 5200, 1500027, 'Проверен', '4', 1, 'vl_bool', 'orc', '{}'),
  (5205, 510, 5200, 14997, 'Договор', '5', 1, 'vl_obj', 'orc',
   '{"face": [{"caption": "Договор", "value": "o.code_cond", "ref": true}]}'),
  (5206, 510, 5200, 1500043, 'Срок хранения', '6', 1, 'vl_interval', 'orc', '{}'),
  (5207, 510, 5200, 1500032, 'Температура', '7', 1, 'vl_text', 'orc',
   '{"face": [{"caption": "Знак от"}, {"caption": "Мин. °C"}, {"caption": "Знак до"}, {"caption": "Макс. °C"}]}'),
  (5208, 510, 5200, 14994, 'Остатки склада', '8', 1, 'id_obj_mem', 'orc',
   '{"face": [{"value": "-"}], "buttonAddMenu": [{"id": "add", "title": "Добавить остаток"}]}')
on conflict (id_prmt) do update set id_serv = excluded.id_serv, id_prmt_own = excluded.id_prmt_own,
  id_dct_type = excluded.id_dct_type, name = excluded.name, ord = excluded.ord, visible = excluded.visible,
  attr_prmt = excluded.attr_prmt, tbl_prmt = excluded.tbl_prmt, config = excluded.config;

insert into object_relation_count_service (id_serv, id_pers, id_prmt, vl_text, vl_num, vl_date, vl_bool, vl_obj,
                                           vl_interval)
select 510, u.id, 5200, 'Товар ' || n, n * 1.5, date '2026-01-01' + n, n % 3 = 0,
       case when n % 2 = 0 then 'd0c00000-0000-4000-8000-000000000001'::uuid end, make_interval(days => n)
  from demo_table_user u cross join generate_series(1, 25) n
 where not exists (select 1 from object_relation_count_service where id_serv = 510 and id_prmt = 5200);
