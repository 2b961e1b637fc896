-- The demo user's profile: birthday, phone, e-mail, position, two access roles of the
-- organisation "Тарвик" and a production role; base tabs; the photo. With the bearer token of
-- POST /api/v2/auth/login ({"login": "demo", "hash": <SHA-256 of "demo">}):
--   curl -H "Authorization: Bearer $T" http://127.0.0.1:3001/api/v2/user/profile
--   curl -H "Authorization: Bearer $T" -F file=@me.png http://127.0.0.1:3001/api/v2/user/upload-photo
--   curl -H "Authorization: Bearer $T" -o p.png http://127.0.0.1:3001/api/v2/user/download-photo
--   curl -H "Authorization: Bearer $T" http://127.0.0.1:3001/api/v2/user/delete-photo

do $$
declare
  me uuid := (select ca.id_obj_pers from code_access ca where ca.login = 'demo');
  org uuid := 'd0c00000-0000-4000-8000-0000000000a1';
  r1 uuid := gen_random_uuid();
  r2 uuid := gen_random_uuid();
  prod uuid := gen_random_uuid();
begin
  update object set day_doc = '1988-06-15' where id_obj = me;
  insert into op_vl (id_obj, id_prmt, vl) values (me, 176205, '+7 495 000-00-00'), (me, 176206, 'demo@tarvik.example');
  insert into test_positions values (me, 'Руководитель проекта') on conflict do nothing;
  insert into object (id_obj, id_cls, name, id_grown) values
    (r1, 1, 'Администратор договоров', org), (r2, 1, 'Наблюдатель', org), (prod, 1, 'Технолог', org);
  insert into op_vl (id_obj, id_prmt, vl) values (r1, 20002582, 'Ведёт договоры организации');
  insert into object_relation_count (id_prmt, id_obj_own, id_obj_mem) values
    (13036222, me, r1), (13036222, me, r2), (20002588, me, prod),
    (13035637, r1, 'd0c00000-0000-4000-8000-000000000001'), (13035637, r1, 'd0c00000-0000-4000-8000-0000000000b1'),
    (13035637, r2, 'd0c00000-0000-4000-8000-000000000001');
end $$;

insert into test_base_tabs values
  (1, 'Главная', true, true, 'home', 'mdi-home'),
  (2, 'Задачи', false, false, 'tasks', 'mdi-check-all');

-- Saving in a mode: the mail flag as before; the user's own photo (20013134) links the file.
create or replace function pparam.save(p_value jsonb, p_mode text) returns jsonb language plpgsql as $$
begin
  if p_value ->> 'id_param' = '20013134' then
    insert into op_file (id_obj, id_prmt, filename) values ((p_value ->> 'id_obj')::uuid, 20013134, p_value ->> 'value')
      on conflict (id_obj, id_prmt) do update set filename = excluded.filename;
  else
    insert into op_bool (id_obj, id_prmt, vl)
    values ((p_value ->> 'id_obj')::uuid, (p_value ->> 'id_param')::bigint, (p_value ->> 'value')::boolean)
    on conflict (id_obj, id_prmt) do update set vl = excluded.vl;
  end if;
  return '{}'::jsonb;
end $$;
