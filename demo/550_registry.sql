-- The registry of class 1101 "Договор": its columns from class_parameter (the subject links to the
-- document, the sum carries its total, the date, the counterparty by its code, signed), 120
-- contracts in "ООО «Тарвик»" and 40 in "ООО «Филиал»", which the demo user cannot see; the create
-- button presets "ООО «Тарвик»", the export button is shown, and no default filter is kept. With
-- the demo login's token $T:
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":20,"firstRun":true}' \
--     '127.0.0.1:3001/api/v2/documents/get-documents?idCls=1101'
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":3,"perPage":20,"filter":"станк*"}' \
--     '127.0.0.1:3001/api/v2/documents/get-documents?idCls=1101'
-- The export of the registry (every matching row) answers {"id", "fileName", "size"}; the file
-- is then downloaded by its id:
--   curl -H "Authorization: Bearer $T" -d '{"filter":"станк*","sortBy":"c2","sortDesc":true}' \
--     '127.0.0.1:3001/api/v2/documents/export?idCls=1101'
--   curl -L -OJ -H "Authorization: Bearer $T" 127.0.0.1:3001/api/v2/files/download/<id>

insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('d0c00000-0000-4000-8000-0000000000a2', 1102, 1, 'ФЛЛ', 'ООО «Филиал»', 'Филиал');

-- What the registry adds to a parameter's configuration; the counterparty is read through the
-- document's links (object_relation), shown by the linked object's code.
create table demo_registry_opts (id_prmt bigint primary key, opt jsonb not null, tbl_prmt text);
insert into demo_registry_opts values
  (1101001, '{"ref": true}', null),
  (1101002, '{"sumReestr": true}', null),
  (1101004, '{"ref": true, "face": [{"value": "o.code"}]}', 'object_relation');

update sys_sql set body = $sql$
select p.name, p.id_dct_type as type, p.id_prmt, p.id_dct_type, coalesce(r.tbl_prmt, p.tbl_prmt) as tbl_prmt, p.attr_prmt,
       (coalesce(p.config, '{}'::jsonb) || coalesce(r.opt, '{}'::jsonb))::text as opt
  from class_parameter cp join parameter p on p.id_prmt = cp.id_prmt
  left join demo_registry_opts r on r.id_prmt = p.id_prmt
 where cp.id_cls = :id_cls and :userId <> ''
 order by cp.ord
$sql$ where name = 'Реестр документов';
update sys_sql set body = $sql$select 'd0c00000-0000-4000-8000-0000000000a1'::text as q3
  where :id_cls = 1101 and :userid <> ''$sql$ where name = 'реестр - кнопка создания';
update sys_sql set body = 'select :id_cls = 1101 as allow' where name = 'реестр - кнопка экспорта';
update sys_sql set body = $sql$select '' as fragment where :id_cls > 0$sql$
 where name = 'Видимость документов в реестре дополнительное условие видимости';
update sys_sql set body = $sql$select null::text as filter, null::text as preset where :idCls < 0 and :userId <> ''$sql$
 where name = 'Получение сложного фильтра для реестра по умолчанию';

-- The demo user sees the contracts of "ООО «Тарвик»" only.
insert into test_access_orgs (id_pers, id_obj_kls, idorg)
  select a.id_obj_pers, c.id_obj, 'd0c00000-0000-4000-8000-0000000000a1'
    from code_access a, classification c where a.login = 'demo' and c.id_cls = 1101;

-- The contracts: every third one is about machine tools.
insert into object (id_cls, act, code, name, id_grown, id_obj_own, id_stage, day_doc, sort)
  select 1101, 1, 'Д-2025/' || lpad(n::text, 3, '0'), 'Договор ' || n,
         case when n <= 120 then 'd0c00000-0000-4000-8000-0000000000a1'::uuid
              else 'd0c00000-0000-4000-8000-0000000000a2'::uuid end,
         'd0c00000-0000-4000-8000-0000000000b1', 'd0c00000-0000-4000-8000-0000000000e1',
         date '2025-01-01' + n, n
    from generate_series(1, 160) n;
insert into op_vl (id_obj, id_prmt, vl)
  select o.id_obj, 1101001,
         case when o.sort % 3 = 0 then 'Поставка станков, партия ' || o.sort else 'Оказание услуг № ' || o.sort end
    from object o where o.id_cls = 1101 and o.code like 'Д-2025/%';
insert into op_num (id_obj, id_prmt, vl)
  select o.id_obj, 1101002, 1000 * o.sort + 0.5 from object o where o.id_cls = 1101 and o.code like 'Д-2025/%';
insert into op_bool (id_obj, id_prmt, vl)
  select o.id_obj, 1101005, o.sort % 2 = 0 from object o where o.id_cls = 1101 and o.code like 'Д-2025/%';
insert into object_relation (id_obj_own, id_prmt, id_obj_mem)
  select o.id_obj, 1101004, o.id_obj_own from object o where o.id_cls = 1101 and o.id_obj_own is not null;
