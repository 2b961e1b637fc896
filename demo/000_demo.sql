-- A little demo content for make run.
insert into sys_sql_core (name, body) values ('demo version', 'select ''tarvik demo'' as name');

-- A user who can log in: login "demo", password "demo" (clients send its SHA-256), an administrator.
select test_make_employee('Демо Пользователь', 'demo',
                          '2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea', true, null);
