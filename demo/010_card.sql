-- A document card: class 1101 "Договор" with the sections "main" and "extra", the contract
-- d0c00000-0000-4000-8000-000000000001 with a text, a number, a date, a link and a flag, three
-- workflow transitions and a printed form. Open it with
--   GET /api/v2/documents/d0c00000-0000-4000-8000-000000000001/links/all_document

insert into classification (id_cls, name, struct, card_type, icon_class, icon_tooltip, help) values
  (1101, 'Договор', $json$
{"rows": [{"components": [{"type": "text", "id": "1101001", "label": "Предмет договора"}]}],
 "components": [
   {"link": "main", "title": "Основное", "rows": [{"components": [
     {"type": "text", "id": "1101001", "label": "Предмет договора", "width": 6},
     {"type": "number", "id": "1101002", "label": "Сумма, руб.", "width": 3},
     {"type": "date", "id": "1101003", "label": "Дата договора", "width": 3}]},
     {"components": [{"type": "link", "id": "1101004", "label": "Контрагент", "width": 6},
                     {"type": "text", "id": "0", "label": "Организация", "width": 6}]}]},
   {"link": "extra", "title": "Дополнительно", "rows": [{"components": [
     {"type": "bool", "id": "1101005", "label": "Подписан"}]}]}]}
$json$, 'document', 'mdi-file-document-outline', 'Договор', 'Карточка договора с контрагентом'),
  (1102, 'Организации', null, null, null, null, null),
  (1103, 'Контрагенты', null, null, null, null, null),
  (1104, 'Этапы', null, null, null, null, null);

insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt, name) values
  (1101001, 14976, 0, '{"visible": true}', 'op_vl', 'vl', 'Предмет договора'),
  (1101002, 14993, 0, '{"visible": true}', 'op_num', 'vl', 'Сумма'),
  (1101003, 16060, 0, '{"visible": true, "format": "dd.mm.yyyy"}', 'object', 'day_doc', 'Дата договора'),
  (1101004, 14997, 0, '{"visible": true}', 'object', 'id_obj_own', 'Контрагент'),
  (1101005, 1500027, 0, '{"visible": true}', 'op_bool', 'vl', 'Подписан');
insert into class_parameter (id_cls, id_prmt, ord) values
  (1101, 1101001, 1), (1101, 1101002, 2), (1101, 1101003, 3), (1101, 1101004, 4), (1101, 1101005, 5);

insert into object (id_obj, id_cls, act, code, code_cond, name) values
  ('d0c00000-0000-4000-8000-0000000000a1', 1102, 1, 'ТВК', 'ООО «Тарвик»', 'Тарвик'),
  ('d0c00000-0000-4000-8000-0000000000b1', 1103, 1, 'ООО «Поставщик»', 'Поставщик', 'Поставщик'),
  ('d0c00000-0000-4000-8000-0000000000e1', 1104, 1, 'Черновик', '', 'Черновик'),
  ('d0c00000-0000-4000-8000-0000000000e2', 1104, 1, 'На согласовании', '', 'На согласовании'),
  ('d0c00000-0000-4000-8000-0000000000e3', 1104, 1, 'Подписан', '', 'Подписан'),
  ('d0c00000-0000-4000-8000-0000000000e4', 1104, 1, 'Аннулирован', '', 'Аннулирован');
insert into object (id_obj, id_cls, act, code, code_cond, name, id_grown, id_obj_own, id_stage, day_doc) values
  ('d0c00000-0000-4000-8000-000000000001', 1101, 1, 'Д-2024/17', 'Договор Д-2024/17', 'Договор поставки оборудования',
   'd0c00000-0000-4000-8000-0000000000a1', 'd0c00000-0000-4000-8000-0000000000b1',
   'd0c00000-0000-4000-8000-0000000000e1', '2024-03-05');

insert into op_vl (id_obj, id_prmt, vl) values
  ('d0c00000-0000-4000-8000-000000000001', 1101001, 'Поставка станков с ЧПУ');
insert into op_num (id_obj, id_prmt, vl) values ('d0c00000-0000-4000-8000-000000000001', 1101002, 1250000.50);
insert into op_bool (id_obj, id_prmt, vl) values ('d0c00000-0000-4000-8000-000000000001', 1101005, false);

-- The contract's workflow and printed forms, read by the menu's texts.
create table demo_transitions (id_cls bigint, idetap uuid, name text, direction text, pos bigint);
insert into demo_transitions values
  (1101, 'd0c00000-0000-4000-8000-0000000000e2', 'На согласование', 'forward', 10),
  (1101, 'd0c00000-0000-4000-8000-0000000000e3', 'Подписать', 'forward', 20),
  (1101, 'd0c00000-0000-4000-8000-0000000000e4', 'Аннулировать', 'backward', 1000);
create table demo_print_forms (id_cls bigint, id text, title text, format text, type text, ext_list jsonb);
insert into demo_print_forms values (1101, 'contract-form', 'Договор (печатная форма)', 'pdf', 'report', '["pdf", "docx"]');

update sys_sql_core set body = $sql$select q1, q3, nocopy from (select 1101::text as q1,
    'd0c00000-0000-4000-8000-0000000000a1'::text as q3, false as nocopy) d where :id_cls = 1101 and :userid <> ''$sql$
 where name = 'меню документа - Создание';
update sys_sql_core set body = $sql$select t.idetap::text as idetap, t.name, t.direction, t.pos from demo_transitions t
  where t.id_cls = :id_cls and :user_id <> '' and :id_obj <> '' and t.idetap::text <> :currentstate order by t.pos$sql$
 where name = 'object_documentmanagement';
update sys_sql_core set body = 'select o.name from object o where o.id_obj = public.test_uuid(:id_obj)'
 where name = 'document title';
update sys_sql_core set body = $sql$select f.id, f.title, f.format, f.type, f.ext_list::text as "extList"
  from demo_print_forms f where f.id_cls = :id_cls and :userid <> '' and :idobj <> '' order by f.id$sql$
 where name = 'меню документа - печать';
