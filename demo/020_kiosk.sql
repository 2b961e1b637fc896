-- A kiosk tree: the root "Склад" with a receiving tile whose proc accepts, a shipping tile the
-- operator may not use, and a filling that gives two cell tiles. Agent "demo-kiosk" with card
-- "demo-card" may open it; the demo user, an administrator, needs neither.

delete from parameter_kiosk;
insert into parameter_kiosk (id_prmt, name, config, bind, visible, id_prmt_own, ord) values
  (100, 'Склад', '{"icon":"warehouse"}', null, null, null, 1),
  (110, 'Приёмка', $c${"icon":"inbox","proc":"'{\"success\":\"Принято\"}'::text"}$c$, null, null, 100, 1),
  (120, 'Отгрузка', '{"icon":"truck","edit":"false"}', null, null, 100, 2),
  (130, 'Ячейки', '{"dynamicFilling":"ДЕМО ячейки склада"}', null, null, 100, 3);

insert into sys_sql (name, body) values ('ДЕМО ячейки склада', $t$
select '130#' || n as id, 'Ячейка ' || n as caption, '{"icon":"box"}'::jsonb as config,
       false as disabled, true as is_endpoint
  from generate_series(1, 2) n
$t$);

update sys_sql set body = $t$select 1 as ok where :key = 'demo-kiosk'$t$ where name = 'КИОСК Проверка ключа';
update sys_sql set body = $t$select 1 as ok where :code_card = 'demo-card'$t$ where name = 'КИОСК Проверка организации';
