-- Editing the demo contract d0c00000-0000-4000-8000-000000000001 (demo/010_card.sql), with the
-- access token $T of the demo user ($D the contract):
--   dependent value, the sum with VAT from "Сумма":
--     curl -H "Authorization: Bearer $T" $API/documents/$D/params/1101006/get-depend-param
--   a dependent value the database refuses (the previous value is restored, a warning shown):
--     curl -H "Authorization: Bearer $T" $API/documents/$D/params/1101099/get-depend-param
--   employees to mention in "Предмет договора":
--     curl -H "Authorization: Bearer $T" -d '{"search":"ан","text":"@ан"}' \
--       $API/documents/$D/params/1101001/get-mentions
--   the tabs of a selection dialogue:
--     curl -H "Authorization: Bearer $T" -d '{"id_obj":"'$D'","id_param":"1101004"}' $API/doc/getTabs
--   a state change, and the annulment, first without and then with the confirmation:
--     curl -H "Authorization: Bearer $T" -d '{"id":"d0c00000-0000-4000-8000-0000000000e2"}' \
--       $API/documents/$D/set-state
--     curl -H "Authorization: Bearer $T" -d '{"id":"9eee22d8-830d-4003-bbec-6386f246329c"}' \
--       $API/documents/$D/set-state
--     curl -H "Authorization: Bearer $T" -d '{"id":"9eee22d8-830d-4003-bbec-6386f246329c","accepted":true,
--       "reason":"Отказ поставщика"}' $API/documents/$D/set-state
--   a copy into the organisation, a new version:
--     curl -H "Authorization: Bearer $T" "$API/documents/$D/copy-document?idOrg=d0c00000-0000-4000-8000-0000000000a1"
--     curl -H "Authorization: Bearer $T" $API/documents/$D/new-version-document
-- ($API is http://127.0.0.1:3001/api/v2.)

-- Employees to mention.
select test_make_employee('Иванова Анна', 'ivanova', encode(sha256('ivanova'), 'hex'));
select test_make_employee('Степанов Антон', 'stepanov', encode(sha256('stepanov'), 'hex'));

update parameter set config = config || '{"queryselect": "demo mentions"}' where id_prmt = 1101001;
insert into sys_sql (name, body) values
  ('demo mentions', $sql$select cast(coalesce(jsonb_agg(jsonb_build_object('id', o.id_obj, 'name', o.name)
      order by o.name), '[]') as text)
    from object o where o.id_cls = 123531 and o.act <> 2 and o.name ilike '%' || :search || '%'
      and :id_obj <> '' and :id_prmt > 0 and :userid <> '' and :text is not null$sql$);

update sys_sql set body = $sql$select case :id_prmt
    when '1101006' then cast(jsonb_build_object('params', jsonb_build_object('1101006', jsonb_build_object('value',
      (select round(n.vl * 1.2, 2) from op_num n where n.id_obj = cast(:id_obj as uuid) and n.id_prmt = 1101002))))
      as text)
    when '1101099' then pglobal.demo_refuse('Сумма с НДС считается только для подписанных договоров')
  end where :userId <> '' and :id_grown is not null$sql$
 where name = 'GetDependetParametr';
create or replace function pglobal.demo_refuse(message text) returns text language plpgsql as $$
begin
  raise exception using message = message, errcode = 'P0001';
end $$;

update sys_sql set body = $sql$select '[{"id":"all","title":"Все"},{"id":"mine","title":"Мои"}]'
  where :id_prmt is not null and :id_obj is not null and :id_row is not null and :id_col is not null
    and :userid <> ''$sql$
 where name = 'Список вкладок для списков выбора';

-- The annulment is the document flow's own state; confirming it is asked first.
insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('9eee22d8-830d-4003-bbec-6386f246329c', 1104, 1, 'Аннулирован', '', 'Аннулирован');
update demo_transitions set idetap = '9eee22d8-830d-4003-bbec-6386f246329c' where name = 'Аннулировать';
update sys_sql set body = $sql$select '{"dlg":{"type":"warning","title":"Аннулирование документа",
  "text":"Документ будет аннулирован, отменить это нельзя. Продолжить?","ok_label":"Аннулировать",
  "cancel_label":"Отмена"}}'$sql$
 where name = 'Подтверждение аннулирования';

-- A transition is always made: the document moves to the state (annulled, it is marked so).
create or replace function pobj.demo_status_new(p_obj uuid, p_state uuid) returns text language sql as $$
  update object set id_stage = p_state,
                    act = case when p_state = '9eee22d8-830d-4003-bbec-6386f246329c' then 2 else act end
   where id_obj = p_obj;
  select null::text
$$;
create or replace function pobj.object_status_new(p_obj uuid, p_state uuid, p_user text) returns text
  language sql as $$ select pobj.demo_status_new(p_obj, p_state) $$;
create or replace function pobj.object_status_new(p_obj uuid, p_state uuid, p_user text, p_reason text) returns text
  language sql as $$ select pobj.demo_status_new(p_obj, p_state) $$;

-- Copies and new versions are new rows of the same class.
update sys_sql set body = $sql$insert into object (id_cls, act, code, code_cond, name, id_grown, id_obj_own, id_stage)
  select o.id_cls, 1, o.code || ' (копия)', o.code_cond, o.name, cast(:id_org as uuid), o.id_obj_own,
         'd0c00000-0000-4000-8000-0000000000e1'
    from object o where o.id_obj = cast(:id_obj as uuid) and :userid <> ''
  returning id_obj$sql$
 where name = 'Создание копии документа';
update sys_sql set body = $sql$insert into object (id_cls, act, code, code_cond, name, id_grown, id_obj_own, id_stage,
    versioning)
  select o.id_cls, 1, o.code || '/2', o.code_cond, o.name, coalesce(cast(nullif(:id_org, '') as uuid), o.id_grown),
         o.id_obj_own, o.id_stage, true
    from object o where o.id_obj = cast(:id_obj as uuid) and :userid <> ''
  returning id_obj$sql$
 where name = 'Создание новой версии';
