-- The document-flow timeline, the scanner and the opened-document history of the demo contract
-- d0c00000-0000-4000-8000-000000000001:
--   GET  /api/v2/documents/d0c00000-0000-4000-8000-000000000001/get-timeline
--   POST /api/v2/doc/getListForTimeline/d0c00000-0000-4000-8000-000000000001/2   {"currentPage":1,"perPage":10}
--   POST /api/v2/doc/saveParamTimeline   {"id_obj":"d0c00000-0000-4000-8000-000000000001","id_etap":"2","value":"<id>"}
--   POST /api/v2/documents/d0c00000-0000-4000-8000-000000000001/provide-scanner-code
--        {"data":"Болт М8\n25","deviceType":1}   (the pattern takes "cnt" from the line of digits)
--   POST /api/v2/documents/history   {"page":1,"perPage":10}   (after opening the card)

-- The stages of the contract and who was chosen at each.
create table demo_timeline (
  id_obj uuid not null,
  id_etap text not null,
  title text not null,
  pos int not null,
  value_id text,
  dt timestamptz,
  primary key (id_obj, id_etap)
);
-- The people a stage may be given to.
create table demo_timeline_people (id text primary key, name text not null, post text not null, id_ text[] not null);

insert into demo_timeline (id_obj, id_etap, title, pos, value_id, dt) values
  ('d0c00000-0000-4000-8000-000000000001', '1', 'Подготовка', 1, 'p1', '2024-03-05 10:15+03'),
  ('d0c00000-0000-4000-8000-000000000001', '2', 'Согласование', 2, null, null),
  ('d0c00000-0000-4000-8000-000000000001', '3', 'Подписание', 3, null, null);
insert into demo_timeline_people (id, name, post, id_) values
  ('p1', 'Орлов Пётр', 'Менеджер', array['p1', 'orlov']),
  ('p2', 'Иванова Анна', 'Юрист', array['p2', 'ivanova']),
  ('p3', 'Смирнов Олег', 'Директор', array['p3', 'smirnov']);

update sys_sql_core set body = $sql$select coalesce(jsonb_agg(jsonb_build_object(
      'id', t.id_etap, 'title', t.title, 'value', coalesce(p.name, ''), 'value_id', coalesce(t.value_id, ''),
      'datetime', coalesce(to_char(t.dt, 'DD.MM.YYYY HH24:MI'), ''), 'status', case when t.value_id is null then 0 else 2 end,
      'access', t.value_id is null and :userId <> '', 'tooltip', coalesce(p.post, '')) order by t.pos), '[]')::text
    from demo_timeline t left join demo_timeline_people p on p.id = t.value_id
   where t.id_obj::text = :id_obj$sql$
 where name = 'GetTimeline';

update sys_sql_core set body = $sql$select * from (select p.id, p.name as "ФИО", p.post as "Должность", p.id_
      from demo_timeline_people p where :idEtap <> '' and :userId <> '') d
    :dopFilter order by :sort$sql$
 where name = 'GetListForTimeline';

create or replace function pparam.save_timeline(p jsonb) returns jsonb language sql as $$
  update demo_timeline set value_id = p ->> 'value', dt = now()
   where id_obj = (p ->> 'id_obj')::uuid and id_etap = p ->> 'id_etap'
  returning jsonb_build_object('saved', id_etap)
$$;

update sys_sql_core set body = $sql$select '^(?<cnt>\d+)$' as p from (select cast(:jsonParam as jsonb)) s$sql$
 where name = 'doc GetScannerParser';

update sys_sql_core set body = $sql$select jsonb_build_object('success', 'Принято: ' || coalesce(nullif(v ->> 'cnt', ''), '1') || ' шт.',
      'scan', v)::text
    from (select cast(:jsonParam as jsonb) -> 'value' as v) s$sql$
 where name = 'doc SaveScanner';
