-- Start lists of the demo user: in "ООО Ромашка" and "ООО Лютик" the classes "Договор" (both
-- organisations: one is to be chosen), "Счёт" (Ромашка) and "Акт сверки" (no right to create at
-- its first stage), the report "Продажи за месяц" (Ромашка) and the service "Склад" (category
-- "Логистика", both), with organisation texts that read the same grants. "Договор" is the card's
-- demo class when that is loaded, else one made here.

create temporary table demo_user as select id_obj_pers as id from code_access where login = 'demo';

create temporary table demo_org (name text primary key, id uuid not null);
insert into demo_org values ('ООО Ромашка', 'a1000000-0000-4000-8000-000000000510'),
                            ('ООО Лютик', 'a2000000-0000-4000-8000-000000000510');
insert into object (id_obj, id_cls, name) select id, 1, name from demo_org on conflict (id_obj) do nothing;
insert into test_orgs select id from demo_org on conflict do nothing;

-- The classes, each with its class object (of class 172974), offered at the start, with a first
-- stage.
create temporary table demo_class (name text primary key, id_cls bigint, obj uuid, stage uuid);
insert into demo_class (name, id_cls) values ('Договор', 510001), ('Счёт', 510002), ('Акт сверки', 510003);
update demo_class d set id_cls = cl.id_cls, obj = cl.id_obj
  from (select distinct on (name) name, id_cls, id_obj from classification order by name, id_cls) cl
 where cl.name = d.name;
update demo_class set obj = gen_random_uuid() where obj is null;
insert into classification (id_cls, name, struct, id_obj)
select id_cls, name, '{}', obj from demo_class d
 where not exists (select 1 from classification cl where cl.id_cls = d.id_cls);
update classification cl set struct = coalesce(cl.struct, '{}'), id_obj = coalesce(cl.id_obj, d.obj)
  from demo_class d where cl.id_cls = d.id_cls and (cl.struct is null or cl.id_obj is null);
-- A class object describes a class: of class 172974.
insert into object (id_obj, id_cls, name) select obj, 172974, name from demo_class on conflict (id_obj) do nothing;
update object o set id_cls = 172974 from demo_class d where o.id_obj = d.obj and o.id_cls <> 172974;
insert into op_bool (id_obj, id_prmt, vl) select obj, 13037918, true from demo_class
  on conflict (id_obj, id_prmt) do update set vl = true;
insert into op_vl (id_obj, id_prmt, vl) values
  ((select obj from demo_class where name = 'Договор'), 20005951, 'Продажи'),
  ((select obj from demo_class where name = 'Счёт'), 20005951, 'Финансы');

update demo_class d set stage = (select l.id_obj_mem from object_relation_count l
                                   where l.id_obj_own = d.obj and l.id_prmt = 20000002 and l.position = 1 limit 1);
update demo_class set stage = gen_random_uuid() where stage is null;
insert into object (id_obj, id_cls, name) select stage, 2, 'Черновик' from demo_class on conflict (id_obj) do nothing;
select test_link(obj, 20000002, stage, 1) from demo_class d
 where not exists (select 1 from object_relation_count l where l.id_obj_own = d.obj and l.id_prmt = 20000002);

select test_grant(u.id, o.id, d.obj, d.stage, d.name <> 'Акт сверки')
  from demo_user u, demo_class d, demo_org o
 where d.name = 'Договор' or o.name = 'ООО Ромашка';

-- The report: a class owned by the report owner.
insert into c (id_cls, name, id_obj_own) values (510100, 'Продажи за месяц', '105d559d-bf16-452a-84b7-873ddf55265d');
select test_grant(u.id, o.id, r.id_obj, '00000000-0000-4000-8000-000000000510')
  from demo_user u, demo_org o, c r where r.id_cls = 510100 and o.name = 'ООО Ромашка';

-- The service.
insert into object (id_obj, id_cls, name) values ('5e000000-0000-4000-8000-000000000510', 13000477, 'Склад');
insert into applied_system (id_appl_sstm, name, id_obj) values (510, 'Склад', '5e000000-0000-4000-8000-000000000510')
  on conflict (id_appl_sstm) do update set name = excluded.name, id_obj = excluded.id_obj;
insert into op_bool (id_obj, id_prmt, vl) values ('5e000000-0000-4000-8000-000000000510', 13013640, true);
insert into op_vl (id_obj, id_prmt, vl) values ('5e000000-0000-4000-8000-000000000510', 20005942, 'Логистика');
select test_grant(u.id, o.id, '5e000000-0000-4000-8000-000000000510', '00000000-0000-4000-8000-000000000510')
  from demo_user u, demo_org o;

-- The organisations that grant the class (or service) to the user.
update sys_sql set body = $t$select l.id_obj_mem::text as id, pobj.get_name(l.id_obj_mem) as name
  from object_relation_count l join classification cl on cl.id_cls = :idcls
 where l.id_obj_own = :userid::uuid and l.id_prmt = 20000011 and l.struct1 ? cl.id_obj::text
 order by 2$t$
 where name in ('getlistOrgs', 'getlistOrgs_rls');
update sys_sql set body = $t$select l.id_obj_mem::text as id, pobj.get_name(l.id_obj_mem) as name
  from object_relation_count l join applied_system a on a.id_appl_sstm = :idServ
 where l.id_obj_own = :userid::uuid and l.id_prmt = 20000011 and l.struct1 ? a.id_obj::text
 order by 2$t$
 where name = 'getlistOrgsServ';
update sys_sql set body = $t$select t.id_org::text as id, pobj.get_name(t.id_org) as name
  from test_orgs t where :code_card <> '' and :id_pers <> '' order by 2$t$
 where name = 'getlistOrgsKiosk';
