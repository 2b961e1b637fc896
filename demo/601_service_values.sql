-- Values of the demo service "Склад" (510): a text parameter (5101), one that asks first (5102)
-- and one locked while it is saved (5103); a scanned code is answered by a warning that names it.
-- With a token of the user "demo" in $T (POST /api/v2/auth/login) and
--   O=a1000000-0000-4000-8000-000000000510
--   curl -H "Authorization: Bearer $T" -d '{"id_serv":"510","id_org":"'$O'","id_param":"5101","value":"O'"'"'Brien"}' \
--        http://127.0.0.1:3001/api/v2/services/510/params/5101/save-param      saved: {"510": {"params": ...}}
--   curl -H "Authorization: Bearer $T" -d '{"id_serv":"510","id_org":"'$O'","id_param":"5102","value":"5"}' \
--        http://127.0.0.1:3001/api/v2/services/510/params/5102/save-param      {"confirmText": "Списать остаток?"}
--   (the same with ,"confirm":true saves it)
--   curl -H "Authorization: Bearer $T" -d '{"id_serv":"510","id_org":"'$O'","id_param":"5103","value":"12"}' \
--        http://127.0.0.1:3001/api/v2/services/510/params/5103/save-param      locked, saved, released
--   curl -H "Authorization: Bearer $T" -d '{"data":"4601234567893","idOrg":"'$O'"}' \
--        http://127.0.0.1:3001/api/v2/services/510/provide-scanner-code       2000 "Код 4601234567893 принят"
--   psql: select id_prmt, vl from test_service_values where id_serv = 510 order by id_prmt;

update p_serv set name = 'Комментарий' where id_prmt = 5101;
update p_serv set name = 'Списание', config = '{"confirmBox": {"confirmText": "Списать остаток?"}}'
 where id_prmt = 5102;
update p_serv set name = 'Остаток', config = '{"oneClick": {"lock": true}}' where id_prmt = 5103;

-- The scanned code is kept as the service's value of parameter 5100 and named in the warning.
insert into p_serv (id_prmt, id_serv, id_dct_type, name, ord, visible, config)
values (5100, 510, 14976, 'Сканер', '0', 1, '{}')
on conflict (id_prmt) do nothing;
update sys_sql_core set body = $sql$
  with p as (select cast(:jsonParam as jsonb) j),
       kept as (insert into test_service_values (id_serv, id_prmt, id_pers, vl)
                select (j ->> 'id_serv')::bigint, 5100, (j ->> 'userId')::uuid, j ->> 'value' from p
                on conflict (id_serv, id_prmt) do update set id_pers = excluded.id_pers, vl = excluded.vl)
  select jsonb_build_object('warning', 'Код ' || (j ->> 'value') || ' принят', 'code', j ->> 'value')::text from p
$sql$ where name = 'serv SaveScanner';
