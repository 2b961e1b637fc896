-- The demo user's workspace: a favourite class, document and service, pinned tabs kept in a demo
-- table, one group of document-flow tasks, configuration version 1.

create temporary table demo_user as select id_obj_pers as id from code_access where login = 'demo';

-- Favourite class and document: links of the user under the favourites parameters.
with cls as (insert into c (id_cls, name) values (1001, 'Договоры') returning id_obj),
     doc as (insert into object (id_cls, code, name) values (1001, 'Д-12', 'Поставка оборудования') returning id_obj)
insert into orc (id_obj_own, id_obj_mem, id_prmt, position)
select (select id from demo_user), cls.id_obj, 20012127, 1 from cls
union all
select (select id from demo_user), doc.id_obj, 30000641, 1 from doc;

-- Favourite services: read and saved whole from a demo table.
create table demo_favorite_services (id_pers uuid not null, ord int not null, id text, org text, title text);
insert into demo_favorite_services select id, 1, 'demo-warehouse', '', 'Склад' from demo_user;

create function demo_save_favorite_services(p_user text, p_fav text) returns void language sql as $$
  delete from demo_favorite_services where id_pers = p_user::uuid;
  insert into demo_favorite_services (id_pers, ord, id, org, title)
  select p_user::uuid, f.ord, f.item ->> 'id', f.item ->> 'org', f.item ->> 'title'
    from jsonb_array_elements(case jsonb_typeof(p_fav::jsonb -> 'services') when 'array' then p_fav::jsonb -> 'services'
                              else '[]' end) with ordinality f(item, ord);
$$;

update sys_sql set body = 'select id, org, title from demo_favorite_services where id_pers = :id_pers::uuid order by ord'
 where name = 'избранные сервисы';
update sys_sql set body = 'select demo_save_favorite_services(:id_pers, :jFav)' where name = 'сохранение избранных сервисов';

-- Pinned tabs: a refresh deletes the user's tabs and inserts the posted ones.
create table demo_pinned_tabs (id_pers uuid not null, ord int not null, title text, route text);
insert into demo_pinned_tabs select id, 1, 'Договоры', '/registry/1001' from demo_user;

create function demo_refresh_pinned_tabs(p_user text, p_routes text) returns void language sql as $$
  delete from demo_pinned_tabs where id_pers = p_user::uuid;
  insert into demo_pinned_tabs (id_pers, ord, title, route)
  select p_user::uuid, t.ord, t.tab ->> 'title', t.tab ->> 'to'
    from jsonb_array_elements(case jsonb_typeof(p_routes::jsonb) when 'array' then p_routes::jsonb else '[]' end)
         with ordinality t(tab, ord);
$$;

update sys_sql set body = 'select title, route from demo_pinned_tabs where id_pers = :userId::uuid order by ord'
 where name = 'ПЕРС Получить закрепленные вкладки';
update sys_sql set body = 'select demo_refresh_pinned_tabs(:userId, :json_routes)'
 where name = 'ПЕРС Обновить закрепленные вкладки';

-- Tasks: one group with one task.
update sys_sql set body = $t$select '[{"title":"Документооборот","tasks":[{"id":"1","text":"Согласовать договор Д-12",
  "created":"02.03.2026","link":"/documents/d-12","variant":"warning"}],"private":true}]'::text as tasks$t$
 where name = 'список уведомлений по документообороту для пользователя';

update schema_migrations set version = 1;
