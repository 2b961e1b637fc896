-- The administration console: named SQL texts to list, open and save, and an operator who is no
-- administrator (login "operator", password "operator"), whose requests meet maintenance mode.

insert into sys_sql (name, body, id_cls, direction) values
  ('demo сотрудники', 'select o.id_obj, o.name from o where o.id_cls = 123531 order by o.name', 123531, 'кадры'),
  ('demo сотрудник по id', 'select o.name from o where o.id_obj = :id_obj::uuid', 123531, null),
  ('demo активные периоды обслуживания', 'select d_start, msg, d_end_forced from sys_maintenance_mode where act', null, 'администрирование');

select test_make_employee('Оператор Олег Петрович', 'operator',
                          '06e55b633481f7bb072957eabcf110c972e86691c3cfedabe088024bffe42f23', false, null);
