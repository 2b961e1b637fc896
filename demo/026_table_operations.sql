-- Column sets, column groups and the XLSX export of the demo contract's table of positions
-- (demo/025_tables.sql). The sets are kept in demo_table_settings, one row per user and table.
--   POST /api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000100/set-columns
--        {"hidden":["30000102"],"visible":["30000101"]}
--   POST .../tables/30000100/set-groups {"groups":["30000101"]}
--   POST .../tables/30000100/export {"hiddenFields":[]}
--        -> {"id":"<file id>","fileName":"Table.xlsx","size":...}: every row of the table, the
--        header without mark-up ("Сумма", a line break, "∑" and the sum)
--   GET /api/v2/files/download/<file id>      the workbook, saved as Table.xlsx
-- With curl, after logging in as demo/demo (the token in $T):
--   curl -s -H "Authorization: Bearer $T" -d '{}' \
--     http://127.0.0.1:3001/api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000100/export
--   curl -s -o Table.xlsx -H "Authorization: Bearer $T" http://127.0.0.1:3001/api/v2/files/download/<file id>

create table if not exists demo_table_settings (
  id_prsn text not null,
  id_prmt text not null,
  hidden jsonb,
  visible jsonb,
  groups jsonb,
  primary key (id_prsn, id_prmt)
);

insert into sys_sql (name, body) values
  ('Сохранение колонок таблицы для документа', $sql$
insert into demo_table_settings (id_prsn, id_prmt, hidden, visible)
values (:idPrsn, :idPrmt, (:hidden)::jsonb, (:visible)::jsonb)
on conflict (id_prsn, id_prmt) do update set hidden = excluded.hidden, visible = excluded.visible
$sql$),
  ('Сохранение групп колонок таблицы для документа', $sql$
insert into demo_table_settings (id_prsn, id_prmt, groups)
values (:idPrsn, :idPrmt, (:groups)::jsonb)
on conflict (id_prsn, id_prmt) do update set groups = excluded.groups
$sql$)
on conflict (name) do update set body = excluded.body;
