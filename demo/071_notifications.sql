-- make run: document-flow messages to a user's web-client sessions. With demo/ws_users_watch.py
-- connected, run in psql:
--   select demo_task_notice('demo');
-- and the session prints a "tasks.add" message with one task group.
create or replace function demo_task_notice(p_login text) returns void language plpgsql as $$
declare
  v_user uuid;
begin
  select ca.id_obj_pers into v_user from code_access ca where ca.login = p_login;
  if v_user is null then
    raise exception 'нет пользователя с логином %', p_login;
  end if;
  perform pg_notify('notification_document_flow', jsonb_build_object(
    'cmd', 'tasks.add',
    'idpers', v_user::text,
    'data', jsonb_build_array(jsonb_build_object(
      'title', 'Задачи[br]на сегодня',
      'private', true,
      'tasks', jsonb_build_array(jsonb_build_object(
        'id', gen_random_uuid()::text,
        'text', 'Согласовать договор поставки',
        'created', to_char(now(), 'DD.MM.YYYY HH24:MI'),
        'link', '/documents/' || gen_random_uuid()::text)))))::text);
end $$;
