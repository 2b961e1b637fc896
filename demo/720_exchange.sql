-- make run: the exchange with a 1C agent. The exchange object e1c00000-0000-4000-8000-000000000001
-- carries the agent key "demo-agent-key" and its 1C connection settings; one entry waits in the
-- send queue, and the job "ExecExchangeQueue" runs every minute. Start the agent
--   python3 demo/ws_apps_agent.py
-- (python3-websockets): it says hello, accepts each request and answers it with a "dataMain".
-- Run the exchange at once, and read the stored answer, in psql:
--   select pg_notify('notification_exchange_external', '');
--   select args from test_calls where fn = 'pext.save_answer_vns' order by id desc limit 1;
-- An answer by HTTP, and access-control events (no login; the body limit is 10,000,000 bytes):
--   curl -s http://127.0.0.1:3001/api/v2/ext/submit-data -H 'Content-Type: application/json' \
--     -d '{"key":"demo-agent-key","params":{"id_seq":"9001"},"dataMain":{"Description":"O'"'"'Brien"}}'
--   curl -s http://127.0.0.1:3001/api/v2/ext/receive-acs-events/sigur -H 'Content-Type: application/json' \
--     -d '{"logs":[{"logId":1,"time":1718000000,"internalEmpId":5,"accessPoint":2,"direction":1,"keyHex":"0A1B2C"}]}'
--   select * from reg_pers_card_events;
-- The agent's status and settings, saved on the object with a token of demo:
--   curl -s -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
--     -d '{"id_obj":"e1c00000-0000-4000-8000-000000000001","id_param":"20004535","value":""}' \
--     http://127.0.0.1:3001/api/v2/documents/e1c00000-0000-4000-8000-000000000001/params/20004535/save-param
--   (id_param 20010841 sends the agent its settings.)

insert into classification (id_cls, name) values (1720, 'Обмен с 1С') on conflict (id_cls) do nothing;
insert into object (id_obj, id_cls, act, code, name) values
  ('e1c00000-0000-4000-8000-000000000001', 1720, 1, 'ОБМ-1', 'Обмен с бухгалтерией')
  on conflict (id_obj) do nothing;
insert into op_vl (id_obj, id_prmt, vl) values
  ('e1c00000-0000-4000-8000-000000000001', 20003497, 'demo-agent-key'),
  ('e1c00000-0000-4000-8000-000000000001', 20004066, 'http://127.0.0.1:8080/accounting/odata/standard.odata'),
  ('e1c00000-0000-4000-8000-000000000001', 20004079, 'Обмен'),
  ('e1c00000-0000-4000-8000-000000000001', 20004080, 'demo');

-- The queued entry: prepared, then offered for sending until the agent has it.
insert into vns_send_queue (id_seq, to_prepare, msg, target_url, appkey, exchange_mode) values
  (9001, true, '{"mainMethod":"PATCH","correctMethod":"POST","dataMain":{"Description":"ООО Ромашка"}}',
   'http://127.0.0.1:8080/accounting/odata/standard.odata/Catalog_Контрагенты', 'demo-agent-key', true)
  on conflict (id_seq) do nothing;

insert into jobs (name, payload, cron) values ('ExecExchangeQueue', 'demo', '* * * * *');
