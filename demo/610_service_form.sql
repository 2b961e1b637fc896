-- The form of the demo service "Склад" (510): tab "Шапка" with a text, a priority from a
-- dictionary, a link to the demo contract, a delivery date and a flag; tab "Остатки" with a
-- text the database recomputes from the comment. Every opening clears the user's values of the
-- service and writes the defaults of the opened tab; an action is kept in demo_service_actions.
-- With a token of the user "demo" in $T (POST /api/v2/auth/login) and
--   O=a1000000-0000-4000-8000-000000000510
--   curl -H "Authorization: Bearer $T" "http://127.0.0.1:3001/api/v2/services/510?idOrg=$O"
--        the frame: layout, header, help, navs "Шапка" and "Остатки", no values
--   curl -H "Authorization: Bearer $T" "http://127.0.0.1:3001/api/v2/services/510/links/head?idOrg=$O"
--        the tab with its defaults: "Новая заявка", "Обычный", "Договор Д-2024/17", today, true
--   curl -H "Authorization: Bearer $T" "http://127.0.0.1:3001/api/v2/services/510/links/all_document?idOrg=$O"
--   curl -H "Authorization: Bearer $T" \
--        "http://127.0.0.1:3001/api/v2/services/510/params/5306/get-depend-param?idOrg=$O"
--        {"510": {"params": {"5306": {"value": "К заявке: Новая заявка"}}}}
--   curl -H "Authorization: Bearer $T" -d '{"action":"submit"}' \
--        "http://127.0.0.1:3001/api/v2/services/510/exec-action?idOrg=$O"      1000 "закрыть" "ok"
--   curl -H "Authorization: Bearer $T" -d '{"action":"close"}' \
--        http://127.0.0.1:3001/api/v2/services/510/exec-action                 1000, nothing run
--   psql: select args from demo_service_actions order by id;

update applied_system set header = 'Заявка на склад', help = 'Заполните шапку и отправьте заявку', layout = $j$
{"rows":[{"components":[{"type":"text","id":"5301","label":"Комментарий"}]}],
 "components":[
  {"link":"head","title":"Шапка","rows":[
    {"components":[{"type":"text","id":"5301","label":"Комментарий"},{"type":"select","id":"5302","label":"Приоритет"}]},
    {"components":[{"type":"link","id":"5303","label":"Договор"},{"type":"date","id":"5304","label":"Дата поставки"},
                   {"type":"bool","id":"5305","label":"Проверено"}]}]},
  {"link":"stock","title":"Остатки","rows":[{"components":[{"type":"text","id":"5306","label":"К заявке"}]}]}]}$j$
 where id_appl_sstm = 510;

insert into p_serv (id_prmt, id_serv, id_prmt_own, id_dct_type, bind, name, ord, visible, tbl_prmt, attr_prmt,
                    form_tab, config) values
  (5301, 510, null, 14976, 0, 'Комментарий', '21', 1, 'op_vl_service', 'vl', 'head', '{}'),
  (5302, 510, null, 14976, 0, 'Приоритет', '22', 1, 'op_text_service', 'vl', 'head',
   '{"dict": [{"key": "1", "value": "Обычный"}, {"key": "2", "value": "Срочный"}]}'),
  (5303, 510, null, 14997, 0, 'Договор', '23', 1, 'object_relation_service', 'id_obj_mem', 'head', '{}'),
  (5304, 510, null, 16060, 0, 'Дата поставки', '24', 1, 'op_vl_dt_service', 'vl_dt', 'head', '{}'),
  (5305, 510, null, 1500027, 0, 'Проверено', '25', 1, 'op_bool_service', 'vl', 'head', '{}'),
  (5306, 510, null, 14976, 0, 'К заявке', '26', 1, 'op_vl_service', 'vl', 'stock', '{}')
on conflict (id_prmt) do update set id_serv = excluded.id_serv, id_dct_type = excluded.id_dct_type,
  name = excluded.name, ord = excluded.ord, visible = excluded.visible, tbl_prmt = excluded.tbl_prmt,
  attr_prmt = excluded.attr_prmt, form_tab = excluded.form_tab, config = excluded.config;

-- Only the form's own parameters are listed (the service's others belong to its saves).
update sys_sql_core set body = replace(body, 'p.id_prmt_own is null', 'p.id_prmt_own is null and p.form_tab is not null')
 where name = 'getheaderparametersservice';

create or replace function public.demo_service_clear(p_serv bigint, p_user uuid) returns void
  language plpgsql as $$
begin
  delete from op_vl_service where id_serv = p_serv and id_pers = p_user;
  delete from op_text_service where id_serv = p_serv and id_pers = p_user;
  delete from op_num_service where id_serv = p_serv and id_pers = p_user;
  delete from op_time_service where id_serv = p_serv and id_pers = p_user;
  delete from op_vl_dt_service where id_serv = p_serv and id_pers = p_user;
  delete from op_bool_service where id_serv = p_serv and id_pers = p_user;
  delete from op_file_service where id_serv = p_serv and id_pers = p_user;
  delete from op_vl_json_service where id_serv = p_serv and id_pers = p_user;
  delete from object_relation_service where id_serv = p_serv and id_pers = p_user;
end $$;

create or replace function public.demo_service_default(p_serv bigint, p_prmt bigint, p_user uuid) returns void
  language plpgsql as $$
begin
  case p_prmt
    when 5301 then insert into op_vl_service values (p_serv, p_user, p_prmt, 'Новая заявка');
    when 5302 then insert into op_text_service values (p_serv, p_user, p_prmt, '1');
    when 5303 then insert into object_relation_service values (p_serv, p_user, p_prmt, 'd0c00000-0000-4000-8000-000000000001');
    when 5304 then insert into op_vl_dt_service values (p_serv, p_user, p_prmt, now());
    when 5305 then insert into op_bool_service values (p_serv, p_user, p_prmt, true);
    else null;
  end case;
end $$;

create table if not exists demo_service_actions (
  id bigserial primary key,
  args jsonb not null,
  at timestamptz not null default now()
);

update sys_sql_core set body = 'select public.demo_service_clear(:id_serv, :userid::uuid)'
 where name = 'Сервис очистка параметров';
update sys_sql_core set body = 'select public.demo_service_default(:id_serv, :idprmt, :userId::uuid)'
 where name = 'значение шапочных параметров по умолчанию V2';
update sys_sql_core set body = 'insert into demo_service_actions (args) values (cast(:jsonParam as jsonb))'
 where name = 'serv ExecAction';
update sys_sql_core set body = $sql$select jsonb_build_object('params', jsonb_build_object(:id_prmt,
    jsonb_build_object('value', 'К заявке: ' || coalesce((select vl from op_vl_service where id_serv = :idserv::bigint
      and id_pers = :userId::uuid and id_prmt = 5301), '—'))))::text$sql$
 where name = 'GetDependetParametrV2';
