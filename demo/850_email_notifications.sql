-- make run: e-mail notifications of the user demo. The settings and codes live in
-- pers_email_notify (the fixture's texts); notification mails go to the SMTP stand-in of make run
-- (demo_smtp) from notify@example.test and land in .local/mail/. With a token of demo:
--   curl -s -H "Authorization: Bearer $TOKEN" http://127.0.0.1:3001/api/v2/user/notifications
--   curl -s -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
--     -d '{"email":"demo@example.test"}' http://127.0.0.1:3001/api/v2/user/notifications/subscribe
-- (TARVIK_LOG_LEVEL=debug make run logs the sending steps), the code in psql:
--   select code from pers_email_notify;
-- then POST {"code": "..."} to /api/v2/user/notifications/subscribe-confirm, and GET
-- /api/v2/user/notifications shows "status": 2. Now select demo_task_notice('demo') mails the
-- new task as well.
insert into sys_sql (name, body) values ('настройки почтового сервера для рассылки уведомлений', $sql$
select jsonb_build_object('serverAddress', '127.0.0.1', 'serverPort', port, 'isTLS', true, 'authMethod', 'no',
                          'userName', 'notify@example.test')
  from demo_smtp
$sql$) on conflict (name) do update set body = excluded.body;

-- demo asks for both kinds of notification; the address is his to confirm.
insert into pers_email_notify (id_user, private, public)
  select ca.id_obj_pers, true, true from code_access ca where ca.login = 'demo'
  on conflict (id_user) do nothing;
