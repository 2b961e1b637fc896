-- A little demo content for make run; later areas add a user, a class and a document.
insert into sys_sql_core (name, body) values ('demo version', 'select ''tarvik demo'' as name');
