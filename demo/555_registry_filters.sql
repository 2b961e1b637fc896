-- Hard filters of registries and tables, and the registry's filter presets. A registry filter
-- saved from the filter dialog becomes a preset of its user (a row of hardfilter); a common one
-- is a root without owner, shared to everybody. The registry's first run takes the user's
-- default preset through "Получение сложного фильтра для реестра по умолчанию".
--
-- With the demo login's token $T (demo is an administrator; "operator"/"operator" is not):
--   curl -H "Authorization: Bearer $T" -d '{"name":"Подписанные","hardFilter":{"Подписан":[{"condition":"equal","type":"text","value":"Да"}]}}' \
--     127.0.0.1:3001/api/v3/registry/1101/presets            (answers the new preset's "id")
--   curl -H "Authorization: Bearer $T" -d '{"default":true}' 127.0.0.1:3001/api/v3/registry/1101/presets/<id>/set-default
--   curl -H "Authorization: Bearer $T" -d '{"currentPage":1,"perPage":20,"firstRun":true}' \
--     '127.0.0.1:3001/api/v2/documents/get-documents?idCls=1101'   (answers "presetId" <id> and the filtered rows)
--   curl -H "Authorization: Bearer $T" 127.0.0.1:3001/api/v3/registry/1101/presets
--   curl -H "Authorization: Bearer $T" -d '{"shared":true}' 127.0.0.1:3001/api/v3/registry/1101/presets/<id>/set-shared
--     (then the list of "operator", with its own token, holds the shared preset)
--   curl -H "Authorization: Bearer $T" -X PUT -d '{"name":"Подписанные договоры","hardFilter":{}}' \
--     127.0.0.1:3001/api/v3/registry/1101/presets/<id>
--   curl -H "Authorization: Bearer $T" -X DELETE 127.0.0.1:3001/api/v3/registry/1101/presets/<id>
--   curl -H "Authorization: Bearer $T" -d '{"idCls":"1101","name":"Крупные","hardFilter":{"Сумма":[{"condition":"greater","type":"number","value":"100000"}]}}' \
--     127.0.0.1:3001/api/v2/documents/set-hard-filter        (a new preset in the list above)
--   curl -H "Authorization: Bearer $T" -d '{"idObj":"d0c00000-0000-4000-8000-000000000001","idParam":"30000100","hardFilter":{}}' \
--     127.0.0.1:3001/api/v2/tables/set-hard-filter           (stored in demo_table_hardfilters)

create table if not exists hardfilter (
  id uuid primary key default gen_random_uuid(),
  id_parent uuid,
  id_prsn uuid,
  id_cls bigint not null,
  name text,
  hardfilter jsonb,
  is_default boolean not null default false
);

-- Saves a registry filter as a root preset of its owner (null: the common one, shared through
-- a marker); the empty filter "{}" removes the preset with that id and what hangs under it.
create or replace function public.demo_save_registry_filter(p_id text, p_name text, p_id_cls bigint, p_owner uuid,
                                                            p_filter text) returns void language plpgsql as $$
declare
  v_id uuid := nullif(p_id, '')::uuid;
begin
  if p_filter = '{}' then
    delete from hardfilter c using hardfilter m
     where m.id_parent = v_id and c.id_parent = m.id and p_owner is null;
    delete from hardfilter where id_parent = v_id and p_owner is null;
    delete from hardfilter where id = v_id and id_prsn is not distinct from p_owner and id_parent is null;
    return;
  end if;
  update hardfilter set name = p_name, hardfilter = p_filter::jsonb
   where id = v_id and id_prsn is not distinct from p_owner and id_parent is null;
  if not found then
    insert into hardfilter (name, hardfilter, id_prsn, id_cls)
      values (p_name, coalesce(p_filter, 'null')::jsonb, p_owner, p_id_cls) returning id into v_id;
    if p_owner is null then
      insert into hardfilter (id, id_cls, id_parent) values (gen_random_uuid(), p_id_cls, v_id);
    end if;
  end if;
end $$;

insert into sys_sql (name, body) values ('Сохранение сложных фильтров', $sql$
select public.demo_save_registry_filter(:id, :name, :id_cls, :userId::uuid, :hfilter)
$sql$) on conflict (name) do update set body = excluded.body;

insert into sys_sql (name, body) values ('Сохранение общих сложных фильтров', $sql$
select public.demo_save_registry_filter(:id, :name, :id_cls, null, :hfilter)
$sql$) on conflict (name) do update set body = excluded.body;

-- The user's default preset of the class: a root of the user, or the user's copy of a shared
-- one, whose filter is its root's.
insert into sys_sql (name, body) values ('Получение сложного фильтра для реестра по умолчанию', $sql$
select coalesce(r.hardfilter, d.hardfilter)::text as hardfilter, d.id::text as preset_id
  from hardfilter d
  left join hardfilter m on m.id = d.id_parent
  left join hardfilter r on r.id = m.id_parent
 where d.id_cls = (:idCls)::bigint and d.id_prsn = (:userId)::uuid and d.is_default
 limit 1
$sql$) on conflict (name) do update set body = excluded.body;

-- Filters of tables: per user (null: common), table parameter and, for services, service and
-- organisation; the empty text removes one.
create table if not exists demo_table_hardfilters (
  owner uuid,
  id_prmt bigint not null,
  id_serv bigint,
  id_org text,
  hfilter jsonb not null
);

create or replace function public.demo_save_table_filter(p_owner uuid, p_id_prmt bigint, p_id_serv bigint, p_id_org text,
                                                         p_filter text) returns void language plpgsql as $$
begin
  delete from demo_table_hardfilters
   where owner is not distinct from p_owner and id_prmt = p_id_prmt and id_serv is not distinct from p_id_serv
     and id_org is not distinct from p_id_org;
  if p_filter <> '' then
    insert into demo_table_hardfilters values (p_owner, p_id_prmt, p_id_serv, p_id_org, p_filter::jsonb);
  end if;
end $$;

insert into sys_sql (name, body) values
  ('Сохранение сложных фильтров для таблиц',
   $sql$select public.demo_save_table_filter(:userId::uuid, :id_prmt, null, null, :hfilter)$sql$),
  ('Сохранение сложных фильтров для таблиц в сервисах',
   $sql$select public.demo_save_table_filter(:userId::uuid, :id_prmt, :id_serv, :id_org, :hfilter)$sql$),
  ('Сохранение общих сложных фильтров для таблиц',
   $sql$select public.demo_save_table_filter(null, :id_prmt, null, null, :hfilter)$sql$),
  ('Сохранение общих сложных фильтров для таблиц в сервисах',
   $sql$select public.demo_save_table_filter(null, :id_prmt, :id_serv, :id_org, :hfilter)$sql$)
  on conflict (name) do update set body = excluded.body;
