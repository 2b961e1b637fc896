-- Document tables: the demo contract d0c00000-0000-4000-8000-000000000001 gets a table of
-- positions (a text, a summed number, a date column and the position's document, one of them
-- annulled and struck through, with an add menu; a flag, a time, a file and a button that opens
-- the document; 25 rows), its document-flow history and its related documents.
--   POST /api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000100
--        {"currentPage":2,"perPage":10}          rows 11 to 20, the sum in the label
--   POST .../tables/document_flow {}              the history
--   POST .../tables/related_documents {"currentPage":1,"perPage":10}

-- The document (the card's demo document when that is there), with its organisation and stage.
insert into object (id_obj, id_cls, name, code, code_cond)
select 'd0c00000-0000-4000-8000-000000000001', 9100, 'Договор поставки № 1', 'Д-1', 'Д-1 Договор поставки'
 where not exists (select 1 from object where id_obj = 'd0c00000-0000-4000-8000-000000000001');
update object set id_grown = coalesce(id_grown, 'd0c00000-0000-4000-8000-0000000000a1'),
                  id_stage = coalesce(id_stage, 'd0c00000-0000-4000-8000-0000000000e1')
 where id_obj = 'd0c00000-0000-4000-8000-000000000001';

-- The table parameter and its columns, of the document's class.
insert into parameter (id_prmt, id_prmt_own, id_cls, name, attr_prmt, tbl_prmt, id_dct_type, config, ord)
select v.id, v.own, o.id_cls, v.name, v.attr, 'object_relation_count', v.type, v.config::jsonb, v.ord
  from (values
    (30000100, null::bigint, 'Позиции', null, 0, '{}', '0'),
    (30000101, 30000100, 'Наименование', 'discription', 14976, '{"sort":"1 asc"}', '1'),
    (30000102, 30000100, 'Сумма', 'sum1', 14993, '{"sumcolumn":true,"sumcolumnround":2}', '2'),
    (30000103, 30000100, 'Поставка', 'd1', 16060, '{"format":"dd.mm.yyyy"}', '3'),
    (30000104, 30000100, 'Документ', 'id_obj_mem', 14994,
     '{"buttonAddMenu":[{"id":"add","title":"Добавить позицию"},{"id":"new","title":"Создать документ","check":"demo_may_create"}]}',
     '4'),
    (30000105, 30000100, 'Принята', 'bool1', 1500027, '{}', '5'),
    (30000106, 30000100, 'Время', 't1', 1500041, '{"format":"HH24:MI"}', '6'),
    (30000107, 30000100, 'Файл', 'file1', 1500029, '{}', '7'),
    (30000108, 30000100, 'Открыть', null, 10000000110,
     '{"buttonIsNoDocument":true,"face":[{"value":"''Открыть''","value_id":"orc.id_obj_mem","icon":"open_in_new"}]}', '8')
  ) as v(id, own, name, attr, type, config, ord)
  cross join object o
 where o.id_obj = 'd0c00000-0000-4000-8000-000000000001'
on conflict (id_prmt) do nothing;

-- The documents the positions hold: a delivery note each, the third one annulled.
insert into object (id_obj, id_cls, name, code, code_cond, act)
select ('d0c00000-0000-4000-8000-' || lpad((100 + i)::text, 12, '0'))::uuid, 9101, 'Накладная № ' || i, 'Н-' || i,
       'Н-' || i || ' Накладная', case when i = 3 then 2 else 1 end
  from generate_series(1, 25) i
on conflict (id_obj) do nothing;

-- The add menu's check: every user may create documents here.
create or replace function public.demo_may_create(p jsonb) returns boolean language sql as $$ select p ? 'userid' $$;

-- The file attached to the first position (its "Спецификация" PDF).
insert into linked_files (id, orig_file_name, size_bytes, type)
values ('d0c00000-0000-4000-8000-0000000000f1', 'Спецификация.pdf', 1024, 'application/pdf')
on conflict (id) do nothing;

insert into object_relation_count (id_obj_own, id_prmt, discription, sum1, d1, id_obj_mem, bool1, t1, file1)
select 'd0c00000-0000-4000-8000-000000000001', 30000100, 'Позиция ' || lpad(i::text, 2, '0'), i * 1250.5,
       date '2024-03-01' + i, ('d0c00000-0000-4000-8000-' || lpad((100 + i)::text, 12, '0'))::uuid, i % 2 = 0,
       time '08:00' + i * interval '15 minutes',
       case when i = 1 then 'd0c00000-0000-4000-8000-0000000000f1'::uuid end
  from generate_series(1, 25) i;

insert into test_document_flow (id_obj, stage, who, dt) values
  ('d0c00000-0000-4000-8000-000000000001', 'Черновик', 'Демо Пользователь', '01.02.2024'),
  ('d0c00000-0000-4000-8000-000000000001', 'Согласование', 'Демо Пользователь', '02.02.2024'),
  ('d0c00000-0000-4000-8000-000000000001', 'Подписан', 'Демо Пользователь', '05.02.2024');

insert into test_related_documents (id_obj, doc, name, num, dt)
select 'd0c00000-0000-4000-8000-000000000001', o.id_obj, coalesce(o.name, 'Документ'), 'С-' || row_number() over (), '2024'
  from object o where o.id_obj <> 'd0c00000-0000-4000-8000-000000000001' and o.name is not null
 limit 12;
