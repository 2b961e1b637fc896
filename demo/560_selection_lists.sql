-- Selection lists of the demo contract: its link "Контрагент" (1101004) lists 30 counterparties
-- with a create button; the link "Исполнитель" (1101007, not on the card) lists the demo
-- organisations (class 1102) generated from its root class with two faces; the positions table (30000100) and its column "Документ" (30000104) list
-- the 40 delivery notes, of which the 25 the positions hold are left out (15 offered); adding all
-- adds those 15 as positions. With a token of the user "demo" in $T and
-- D=d0c00000-0000-4000-8000-000000000001:
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"firstRun":true}' \
--        127.0.0.1:3001/api/v2/doc/getList/$D/1101004              10 of 30, "create": [Контрагент]
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"id_col":"30000104"}' \
--        127.0.0.1:3001/api/v2/doc/getListForTable/$D/30000100     10 of 15 notes ("totalRows": 15)
--   curl -H "Authorization: Bearer $T" -d '{"id_obj":"'$D'","id_param":"30000100"}' \
--        127.0.0.1:3001/api/v2/doc/addAll                          "OK"; the table has 40 positions
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10}' \
--        127.0.0.1:3001/api/v2/doc/getList/$D/1101007              the 3 demo organisations (code, name)
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":10,"id_col":"30000104","buttonAddId":"add"}' \
--        127.0.0.1:3001/api/v2/doc/getListForTable/$D/30000100     the add menu's list: the offered notes
-- A search ("filter":"Н-3*") or a column filter ("customFilter":{"Номер":"Н-1"}) narrows a list;
-- "sortBy":"c1","sortDesc":true orders it.

-- 29 more counterparties beside the card's supplier.
insert into object (id_obj, id_cls, act, code, code_cond, name)
select ('d0c00000-0000-4000-8000-' || lpad((200 + i)::text, 12, '0'))::uuid, 1103, 1, 'ООО «Контрагент ' || i || '»',
       'Контрагент ' || i, 'Контрагент ' || i
  from generate_series(1, 29) i
on conflict (id_obj) do nothing;

-- 15 more delivery notes beside the 25 the positions hold.
insert into object (id_obj, id_cls, name, code, code_cond, act)
select ('d0c00000-0000-4000-8000-' || lpad((100 + i)::text, 12, '0'))::uuid, 9101, 'Накладная № ' || i, 'Н-' || i,
       'Н-' || i || ' Накладная', 1
  from generate_series(26, 40) i
on conflict (id_obj) do nothing;

insert into sys_sql (name, body) values
  ('демо контрагенты', $sql$select o.id_obj as id, o.code as "Наименование", o.code_cond as "Краткое имя"
      from object o where o.id_cls = 1103 and o.act = 1 order by o.code$sql$),
  ('демо накладные', $sql$--#ls "Номер"
select o.id_obj as id, o.code as "Номер", o.name as "Документ",
      case when o.act = 2 then 'аннулирована' else 'действует' end as "Состояние"
      from object o where o.id_cls = 9101$sql$)
on conflict (name) do update set body = excluded.body;

update parameter set config = config || '{"queryselect": "демо контрагенты"}' where id_prmt = 1101004;
update parameter set config = config || '{"queryselect": "демо накладные", "saveTableColumn": "id_obj_mem"}'
 where id_prmt in (30000100, 30000104);

-- The create button of the counterparty link.
insert into sel_buttons (id_prmt, n, cls, title, org) values (1101004, 1, 1103, 'Контрагент', '-1');

-- Adding all: every offered note becomes a position of the table.
create or replace function public.demo_add_all(p jsonb) returns jsonb language sql as $$
  insert into object_relation_count (id_obj_own, id_prmt, discription, id_obj_mem)
  select (p ->> 'id_obj')::uuid, (p ->> 'id_param')::bigint, o.name, o.id_obj
    from jsonb_array_elements_text(coalesce(p -> 'id_row', '[]')) r(id) join object o on o.id_obj::text = r.id;
  select jsonb_build_object('reload', jsonb_build_array(p ->> 'id_param'));
$$;
update sys_sql_core set body = 'select public.demo_add_all((:jsonParam)::jsonb)::text' where name = 'doc tableAddAll';
update sys_sql set body = 'select public.demo_add_all((:jsonParam)::jsonb)::text' where name = 'doc tableAddAll';

-- Two more organisations; the organisations belong to the demo organisation, as the contract does.
insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('d0c00000-0000-4000-8000-0000000000a2', 1102, 1, 'СФР', 'ООО «Сфера»', 'Сфера'),
  ('d0c00000-0000-4000-8000-0000000000a3', 1102, 1, 'ЛМН', 'АО «Люмен»', 'Люмен')
on conflict (id_obj) do nothing;
update object set id_grown = 'd0c00000-0000-4000-8000-0000000000a1', sort = coalesce(sort, 0)
 where id_cls = 1102 and id_grown is null;

-- A link whose list is generated from the organisations' class.
insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt, name) values
  (1101007, 14997, 0, '{"visible": true, "id_cls_root": [1102], "namePrmt": "Организация",
    "face": [{"value": "o.code", "caption": "Код"}, {"value": "o.code_cond"}]}', 'object', 'id_obj_own', 'Исполнитель')
on conflict (id_prmt) do nothing;

-- The add menu's text: the item "add" of the positions' documents lists the delivery notes.
update sys_sql set body = $sql$select case when :buttonAdd = 'add' and :id_prmt = 30000100 then 'демо накладные'
    else '' end$sql$
 where name = 'Запрос для buttonAddMenu';
