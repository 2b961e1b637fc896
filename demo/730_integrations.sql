-- Integrations run in place of a save, against the stand-in scripts/standins/integrations.py that
-- make run starts (its port is written into demo_integrations at every start). With a token of
-- demo ($T, from POST /api/v2/auth/login with {"login": "demo", "hash": <SHA-256 of "demo">}):
--
-- The exchange setting d7300000-0000-4000-8000-000000000001: its test request (1C answers an
-- object, stored in demo_ovns_answers) and that of its row r1 (1C answers "odata.error"):
--   curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"id_obj":"d7300000-0000-4000-8000-000000000001","id_param":"20004065","value":"1"}' \
--     http://127.0.0.1:3001/api/v2/documents/d7300000-0000-4000-8000-000000000001/params/20004065/save-param
--   curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"id_param":"20004070","id_row":"r1","id_col":"20004073","value":"1"}' \
--     http://127.0.0.1:3001/api/v2/documents/d7300000-0000-4000-8000-000000000001/tables/20004070/save-param
-- Documents pushed by 1C:
--   curl -s -H "Authorization: Bearer $T" -d '[{"Ref_Key":"1"},{"Ref_Key":"2"}]' http://127.0.0.1:3001/api/v2/ext/docsync
-- The counterparties ...0002 (one hit: its values go to pparam.save_params) and ...0003 (two
-- hits: a choice dialog); a second fill of the same INN is answered from ext_services:
--   curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"id_obj":"d7300000-0000-4000-8000-000000000003","id_param":"20000090","value":"1"}' \
--     http://127.0.0.1:3001/api/v2/documents/d7300000-0000-4000-8000-000000000003/params/20000090/save-param
-- The workbook document ...0004: upload demo/730_workbook.xlsx, then save its parameter 20003221;
-- pdozd.fill_from_xlsx answers the rows it got:
--   curl -s -H "Authorization: Bearer $T" -F id_obj=d7300000-0000-4000-8000-000000000004 \
--     -F id_param=1101006 -F file=@demo/730_workbook.xlsx http://127.0.0.1:3001/api/v2/files/upload
--   curl -s -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
--     -d '{"id_obj":"d7300000-0000-4000-8000-000000000004","id_param":"20003221","value":"1"}' \
--     http://127.0.0.1:3001/api/v2/documents/d7300000-0000-4000-8000-000000000004/params/20003221/save-param

create table demo_integrations (id int primary key default 1 check (id = 1), port int not null);
insert into demo_integrations (port) values (0);

insert into object (id_obj, id_cls, name) values
  ('d7300000-0000-4000-8000-000000000001', 1, 'Обмен с 1С: номенклатура'),
  ('d7300000-0000-4000-8000-000000000002', 1, 'Контрагент ИНН 7707083893'),
  ('d7300000-0000-4000-8000-000000000003', 1, 'Контрагент ИНН 7736207543'),
  ('d7300000-0000-4000-8000-000000000004', 1, 'Загрузка номенклатуры из книги');

-- The exchange setting and its rows; 1C's answers are kept.
create table demo_ovns_rows (id_row text primary key, path text not null, http_method text not null);
insert into demo_ovns_rows values ('r1', '/odata/error', 'get');
create table demo_ovns_answers (id bigserial primary key, id_ovns uuid, id_row text, answer text,
  at timestamptz default now());

insert into sys_sql (name, body) values ('Параметры подключения ОВНС example', $sql$
select 'http://127.0.0.1:' || port || '/odata/Catalog_Номенклатура' as url, 'Администратор' as user_name,
       'demo' as pwd, 'GET' as http_method
  from demo_integrations where :id_ovns = 'd7300000-0000-4000-8000-000000000001'
$sql$) on conflict (name) do update set body = excluded.body;
insert into sys_sql (name, body) values ('Параметры подключения ОВНС example к подстроке', $sql$
select 'http://127.0.0.1:' || i.port || r.path as url, 'Администратор' as user_name, 'demo' as pwd, r.http_method
  from demo_integrations i, demo_ovns_rows r where r.id_row = :id_row
$sql$) on conflict (name) do update set body = excluded.body;
insert into sys_sql (name, body) values ('ОВНС сохранить результат получения по example', $sql$
with kept as (insert into demo_ovns_answers (id_ovns, answer) values (:id_ovns::uuid, :answer1c) returning id)
select jsonb_build_object('success', 'Ответ 1С сохранён', 'answer', :answer1c::jsonb, 'id', (select id from kept))::text
$sql$) on conflict (name) do update set body = excluded.body;
insert into sys_sql (name, body) values ('ОВНС сохранить результат получения по example к подстроке', $sql$
with kept as (insert into demo_ovns_answers (id_ovns, id_row, answer) values (:id_ovns::uuid, :id_row, :answer1c) returning id)
select jsonb_build_object('row', :id_row, 'id', (select id from kept))::text
$sql$) on conflict (name) do update set body = excluded.body;
insert into parameter (id_prmt, id_dct_type, config) values (20004073, 0, '{}') on conflict do nothing;

-- Documents pushed by 1C: counted.
create or replace function pext.recive_from_1c(p_body text, p_id_pers text) returns text language sql as $$
  select jsonb_build_object('received', case when jsonb_typeof(p_body::jsonb) = 'array'
                                             then jsonb_array_length(p_body::jsonb) else 1 end,
                            'by', p_id_pers)::text
$$;

-- Counterparties: their numbers; the lookup service is the stand-in in the DaData form.
create table demo_counterparty (id_obj uuid primary key, inn text, ogrn text, work_name text);
insert into demo_counterparty values
  ('d7300000-0000-4000-8000-000000000002', '7707083893', '', null),
  ('d7300000-0000-4000-8000-000000000003', '7736207543', '', 'Яндекс');
insert into sys_sql (name, body) values ('Контрагент nvl(ИНН,ОГРН,ОГРНИП)', $sql$
select jsonb_build_object('inn_or_ogrn', coalesce(nullif(inn, ''), nullif(ogrn, '')), 'inn', inn, 'ogrn', ogrn,
                          'ogrnip', null, 'work_name', work_name) as pars
  from demo_counterparty where id_obj = :id_obj::uuid
$sql$) on conflict (name) do update set body = excluded.body;
insert into sys_sql (name, body) values ('ВИР для заполнения контрагента', $sql$
select '48101e34-4f26-4d6a-87fb-f0a1caf01cf7'::uuid as id_service, 1 as id_type, 1 as "Время жизни кэша",
       'http://127.0.0.1:' || port || '/suggest' as url, 'demo-token' as "Токен", '' as "Тип прокси",
       '' as "Адрес прокси", '' as "Порт прокси", '' as "Логин прокси", '' as "Пароль прокси"
  from demo_integrations
$sql$) on conflict (name) do update set body = excluded.body;

-- The workbook import: the newest uploaded workbook; the function answers the rows it got.
insert into sys_sql (name, body) values ('ДОЗД параметры и файл для загрузки', $sql$
select orig_file_name, fname as filename from linked_files
 where lower(orig_file_name) like '%.xlsx' order by created_at desc limit 1
$sql$) on conflict (name) do update set body = excluded.body;
create or replace function pdozd.fill_from_xlsx(p_id_obj text, p_id_pers text, p_rows text) returns text
  language sql as $$
  select jsonb_build_object('success', 'Получено строк: ' || jsonb_array_length(p_rows::jsonb),
                            'rows', p_rows::jsonb)::text
$$;
