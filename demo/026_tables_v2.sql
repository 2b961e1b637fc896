-- A document table of engine v2: the demo contract d0c00000-0000-4000-8000-000000000001 gets a
-- table of deliveries (versionTable 2) with a counterparty link, a text and a number column, 15
-- rows, paged, sorted and counted by pglobal.get_pseudotreev2.
--   POST /api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000200
--        {"currentPage":2,"perPage":5}                       rows 6 to 10 of 15
--        {"currentPage":1,"perPage":5,"filter":"поставка 1*"} the search over every column
--        {"currentPage":1,"perPage":5,"sortBy":"30000203","sortDesc":true}

insert into parameter (id_prmt, id_prmt_own, id_cls, name, attr_prmt, tbl_prmt, id_dct_type, config, ord)
select v.id, v.own, o.id_cls, v.name, v.attr, 'object_relation_count', v.type, v.config::jsonb, v.ord
  from (values
    (30000200, null::bigint, 'Поставки', null, 0, '{"versionTable":2}', '0'),
    (30000201, 30000200, 'Контрагент', 'id_obj_mem', 14994, '{}', '1'),
    (30000202, 30000200, 'Поставка', 'discription', 14976, '{}', '2'),
    (30000203, 30000200, 'Сумма', 'sum1', 14993, '{"face":[{"sumcolumnround":2}]}', '3')
  ) as v(id, own, name, attr, type, config, ord)
  cross join object o
 where o.id_obj = 'd0c00000-0000-4000-8000-000000000001'
on conflict (id_prmt) do nothing;

insert into object_relation_count (id_obj_own, id_prmt, discription, sum1, id_obj_mem)
select 'd0c00000-0000-4000-8000-000000000001', 30000200, 'Поставка ' || i, i * 310.25,
       (select o.id_obj from object o where o.id_obj <> 'd0c00000-0000-4000-8000-000000000001' and o.name is not null
         order by o.id_obj offset i % 3 limit 1)
  from generate_series(1, 15) i
 where not exists (select 1 from object_relation_count where id_prmt = 30000200);
