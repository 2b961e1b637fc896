-- Mail about a document: a demo invoice, its prepared mail to client@example.test, the SMTP
-- stand-in that make run starts (its port is written into demo_smtp at every start), the mail flag
-- and the mail history; and product data for POST /ext/pdm.

insert into object (id_obj, id_cls, name) values ('5d0c1a7e-3b0f-4c5e-9a51-000000000001', 1, 'Счёт № 17');

create table demo_smtp (id int primary key default 1 check (id = 1), port int not null);

insert into sys_sql (name, body) values ('данные для отправки письма', $sql$
select jsonb_build_object(
  'id', gen_random_uuid(),
  'idObj', o.id_obj,
  'idOrg', '5d0c1a7e-3b0f-4c5e-9a51-0000000000a1',
  'msg', jsonb_build_object(
    'from', 'office@example.test',
    'to', jsonb_build_array('client@example.test'),
    'subject', o.name,
    'body', 'Добрый день!' || chr(10) || chr(10) || o.name || ' во вложении.' || chr(10)))
  from object o where o.id_obj = :id_obj::uuid
$sql$) on conflict (name) do update set body = excluded.body;

insert into sys_sql (name, body) values ('настройки почтового сервера', $sql$
select jsonb_build_object('serverAddress', '127.0.0.1', 'serverPort', port, 'isTLS', true,
                          'authMethod', 'plainText', 'userName', 'mailer', 'password', 'secret')
  from demo_smtp
$sql$) on conflict (name) do update set body = excluded.body;

-- The flag "mail sent" and the rows of the mail history.
create or replace function pparam.save(p_value jsonb, p_mode text) returns jsonb language sql as $$
  insert into op_bool (id_obj, id_prmt, vl)
  values ((p_value->>'id_obj')::uuid, (p_value->>'id_param')::bigint, (p_value->>'value')::boolean)
  on conflict (id_obj, id_prmt) do update set vl = excluded.vl
  returning '{}'::jsonb
$$;

create table demo_mail_history (
  id bigserial primary key,
  id_obj uuid not null,
  id_prmt bigint not null,
  cells jsonb not null,
  id_user uuid,
  at timestamptz not null default now()
);
create or replace function pparam.table_add_rows_jsonb(p_id_obj uuid, p_id_prmt bigint, p_rows jsonb, p_user uuid)
  returns jsonb language sql as $$
  insert into demo_mail_history (id_obj, id_prmt, cells, id_user) values (p_id_obj, p_id_prmt, p_rows, p_user)
  returning '{}'::jsonb
$$;

-- Product data: every body is kept as a task; processing answers what it found in it.
create or replace function ppdm.register_pdm_task(p_body text, p_id_pers text) returns text language sql as $$
  insert into ppdm.test_task (body, id_pers) values (p_body, p_id_pers) returning id::text
$$;
create or replace function ppdm.diag_and_create_objects(p_id_log_task text, p_id_pers text) returns text
  language plpgsql as $$
declare
  b text;
begin
  select body into b from ppdm.test_task where id = p_id_log_task::bigint;
  begin
    return jsonb_build_object('task', p_id_log_task::bigint, 'status', 'принято', 'received', b::jsonb)::text;
  exception when others then
    return jsonb_build_object('task', p_id_log_task::bigint, 'status', 'отклонено', 'error', 'тело не JSON')::text;
  end;
end $$;
