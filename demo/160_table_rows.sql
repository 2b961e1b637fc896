-- Rows of the demo contract's table of positions (parameter 30000100): the row functions add,
-- delete and save cells for real. With a token of the user "demo" in $T (POST /api/v2/auth/login):
--   D=d0c00000-0000-4000-8000-000000000001
--   curl -H "Authorization: Bearer $T" -d '{"count":3,"objects":[],"mode":0}' \
--        http://127.0.0.1:3001/api/v2/doc/tableRows/$D/30000100          three empty rows
--   psql: select id_obj_rlt_cnt, discription from orc where id_obj_own = '<D>' and id_prmt = 30000100;
--   curl -X DELETE -H "Authorization: Bearer $T" -d '{"rows":["<a row id>"]}' \
--        http://127.0.0.1:3001/api/v2/doc/tableRows/$D/30000100          one row fewer
--   curl -H "Authorization: Bearer $T" \
--        -d '{"id_obj":"'$D'","id_param":"30000100","id_row":"<a row id>","id_col":"30000101","value":"Станок"}' \
--        http://127.0.0.1:3001/api/v2/documents/$D/tables/30000100/save-param   the cell's new text
-- Adding answers 1000 "Добавлено строк: 3" with {"<D>": {"reload": ["30000100"]}}, deleting the
-- reload alone, saving the cell the cell's new value under "tables".

-- The table and its text column, where the table demo has not made them.
insert into parameter (id_prmt, id_prmt_own, id_cls, name, attr_prmt, tbl_prmt, id_dct_type, config)
select v.id, v.own, o.id_cls, v.name, v.attr, 'object_relation_count', v.type, v.config::jsonb
  from (values
    (30000100, null::bigint, 'Позиции', null, 0, '{}'),
    (30000101, 30000100, 'Наименование', 'discription', 14976, '{}')
  ) as v(id, own, name, attr, type, config)
  cross join object o
 where o.id_obj = 'd0c00000-0000-4000-8000-000000000001'
on conflict (id_prmt) do nothing;

create or replace function pparam.table_add_rows_empty_jsonb(p_obj text, p_prmt bigint, p_user text, p_count bigint)
  returns jsonb language sql as $$
  insert into object_relation_count (id_obj_own, id_prmt, discription)
  select p_obj::uuid, p_prmt, 'Новая позиция' from generate_series(1, greatest(p_count, 0));
  select jsonb_build_object('reload', jsonb_build_array(p_prmt::text), 'success',
                            'Добавлено строк: ' || greatest(p_count, 0));
$$;

create or replace function pparam.table_del_row(p_obj text, p_prmt bigint, p_ids text, p_user text)
  returns jsonb language sql as $$
  delete from object_relation_count
   where id_obj_own = p_obj::uuid and id_prmt = p_prmt and id_obj_rlt_cnt::text = any(string_to_array(p_ids, ','));
  select jsonb_build_object('reload', jsonb_build_array(p_prmt::text));
$$;

-- A cell of the table saves its row's column; every other value is saved as before. The server
-- sends a cell's text with its apostrophes doubled (O''Brien); the text is stored, and answered,
-- with them single again, as the real save function does.
create or replace function demo_save_cell(p jsonb) returns jsonb language plpgsql as $$
declare
  col text;
  val jsonb := p -> 'value';
begin
  if jsonb_typeof(val) = 'string' then
    val := to_jsonb(replace(val #>> '{}', '''''', ''''));
  end if;
  select attr_prmt into col from parameter
   where id_prmt = (p ->> 'id_col')::bigint and tbl_prmt = 'object_relation_count' and attr_prmt = 'discription';
  if col is null then
    return jsonb_build_object('error', 'Этот столбец не сохраняется в демо');
  end if;
  update object_relation_count set discription = val #>> '{}'
   where id_obj_rlt_cnt::text = p ->> 'id_row' and id_prmt = (p ->> 'id_param')::bigint;
  return jsonb_build_object('tables', jsonb_build_object(p ->> 'id_param', jsonb_build_object(p ->> 'id_row',
    jsonb_build_object(p ->> 'id_col', jsonb_build_object('value', val)))));
end $$;

alter function pparam.save(jsonb) rename to demo_save_value;
create function pparam.save(p jsonb) returns jsonb language sql as $$
  select case when coalesce(p ->> 'id_row', '') <> '' and coalesce(p ->> 'id_col', '') <> ''
              then demo_save_cell(p) else pparam.demo_save_value(p) end
$$;
