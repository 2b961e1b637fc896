-- Registry column sets, the object search and a Gantt chart. With the demo login's token $T:
--   curl -H "Authorization: Bearer $T" '127.0.0.1:3001/api/v2/documents/get-columns?idCls=1'
--   curl -H "Authorization: Bearer $T" -d '{"checked":[{"id":1101002,"name":"Сумма","disabled":false}]}' \
--     '127.0.0.1:3001/api/v2/documents/set-columns?idCls=1'      (get then shows the stored set)
--   curl -H "Authorization: Bearer $T" '127.0.0.1:3001/api/v2/documents/delete-columns?idCls=1'
--                                                               (get shows the class's set again)
--   curl -H "Authorization: Bearer $T" -d '{"search":"дог*р","page":1,"perPage":10}' \
--     127.0.0.1:3001/api/v2/documents/search-object
--   curl -H "Authorization: Bearer $T" -d '{"id_param":"1"}' 127.0.0.1:3001/api/v2/gantt/getGantt
--   curl -H "Authorization: Bearer $T" -d '{}' 127.0.0.1:3001/api/v2/gantt/context-menu

-- Column sets: the class's own rows (owner ''), the common set (owner 'common') and the users' sets
-- (owner = the user id); a user sees the first of own, common and the class's that exists.
create table if not exists demo_registry_columns (
  id_cls bigint not null,
  owner text not null,
  pos int not null,
  id_prmt bigint not null,
  name text not null,
  disabled boolean not null default false,
  v int not null
);
delete from demo_registry_columns where id_cls = 1;
insert into demo_registry_columns (id_cls, owner, pos, id_prmt, name, disabled, v) values
  (1, '', 1, 1101001, 'Предмет договора', true, 1),
  (1, '', 2, 1101002, 'Сумма', false, 1),
  (1, '', 3, 1101003, 'Дата договора', false, 1),
  (1, '', 4, 1101004, 'Контрагент', false, 0),
  (1, '', 5, 1101005, 'Подписан', false, 0);

-- A posted list as JSON elements: a list left out comes as the text null.
create or replace function public.demo_column_list(p_list text) returns setof jsonb language sql immutable as $$
  select e from jsonb_array_elements(case when jsonb_typeof(p_list::jsonb) = 'array' then p_list::jsonb
                                          else '[]'::jsonb end) e
$$;

-- Replaces the set of one owner by the posted lists; the empty set ("[]", null) just removes it.
create or replace function public.demo_store_columns(p_id_cls bigint, p_owner text, p_visible text, p_hidden text)
  returns void language plpgsql as $$
begin
  delete from demo_registry_columns where id_cls = p_id_cls and owner = p_owner;
  insert into demo_registry_columns (id_cls, owner, pos, id_prmt, name, disabled, v)
    select p_id_cls, p_owner, row_number() over (), (c->>'id')::bigint, coalesce(c->>'name', ''),
           coalesce((c->>'disabled')::boolean, false), shown
      from (select c, 1 as shown, n from public.demo_column_list(p_visible) with ordinality as t(c, n)
            union all
            select c, 0, 1000000 + n from public.demo_column_list(p_hidden) with ordinality as t(c, n)) l
     order by n;
end $$;

insert into sys_sql (name, body) values ('Список колонок для реестра', $sql$
select c.id_prmt, c.name, c.disabled, c.v
  from demo_registry_columns c
 where c.id_cls = :id_cls
   and c.owner = (select s.owner from demo_registry_columns s
                   where s.id_cls = :id_cls and s.owner in (:userId, 'common', '')
                   order by case s.owner when '' then 2 when 'common' then 1 else 0 end limit 1)
 order by c.pos
$sql$) on conflict (name) do update set body = excluded.body;

insert into sys_sql (name, body) values ('Сохранение колонок реестра для каждого класса', $sql$
select public.demo_store_columns(:id_cls, :userId, :visiblecolumns, :hiddencolumns)
$sql$) on conflict (name) do update set body = excluded.body;

insert into sys_sql (name, body) values ('Сохранение общих колонок реестра для каждого класса', $sql$
select public.demo_store_columns(:id_cls, 'common', :visiblecolumns, :hiddencolumns)
$sql$) on conflict (name) do update set body = excluded.body;

-- The object search: live documents by code, full code or name, with their stage.
insert into sys_sql (name, body) values ('Поиск по ссылке или коду', $sql$
select o.id_obj::text as id_doc, coalesce(o.code, '') as code, coalesce(o.code_cond, o.name, '') as title,
       st.name as stage, count(*) over () as total
  from object o
  left join object st on st.id_obj = o.id_stage
 where o.act <> 2
   and (o.code ilike '%' || :vVl || '%' or o.code_cond ilike '%' || :vVl || '%' or o.name ilike '%' || :vVl || '%')
 order by o.code
$sql$) on conflict (name) do update set body = excluded.body;

-- A two-row chart for every document parameter, and every action applied.
insert into test_script (fn, result) values ('pgantt.get_gantt', $json$
{"chartStart": "2024-03-04 00:00", "chartEnd": "2024-03-08 00:00", "undo": true, "undoTooltip": "Отменить",
 "axis": [{"label": "Пн", "units": 1, "footer": "04.03"}, {"label": "Вт", "units": 1, "footer": "05.03"},
          {"label": "Ср", "units": 1, "footer": "06.03"}, {"label": "Чт", "units": 1, "footer": "07.03", "style": "today"},
          {"label": "Пт", "units": 1, "footer": "08.03"}],
 "rows": [
   {"id": "r1", "label": "Бригада 1", "bars": [
     {"id": "b1", "label": "Монтаж", "barStart": {"day": "d1", "offset": 0}, "barEnd": {"day": "d3", "offset": 0.5},
      "group": "g1", "tooltip": "Монтаж оборудования",
      "menu": [{"id": "split", "type": "split", "title": "Разделить", "icon": "mdi-content-cut"}]}]},
   {"id": "r2", "label": "Бригада 2", "bars": [
     {"id": "b2", "label": "Наладка", "barStart": {"day": "d2", "offset": 0}, "barEnd": {"day": "d5", "offset": 0},
      "group": "g2", "menu": []}]}]}
$json$), ('pgantt.set_gantt_service', '{"success": "Изменения применены"}')
  on conflict (fn) do update set result = excluded.result, return_null = false, raise_message = null;
