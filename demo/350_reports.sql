-- A printed form of the demo invoice (document 5d0c1a7e-...-000000000001): the parameter 350001
-- "Счёт на оплату", whose form, format and file name the named texts read from demo_printed_forms.
-- make run installs a stand-in report program (demo/report_program.sh) unless a real one is
-- configured: it writes a text file naming what it was given.

insert into parameter (id_prmt, name) values (350001, 'Счёт на оплату') on conflict (id_prmt) do nothing;

create table demo_printed_forms (
  id_prmt bigint primary key,
  form text not null,      -- what the report program is given as the printed form
  format text not null,    -- the file's extension
  name_sql text not null   -- run for the document: the file's name
);
insert into demo_printed_forms (id_prmt, form, format, name_sql) values
  (350001, 'Счёт на оплату (демо)', 'txt', 'select ''Счёт на оплату — '' || name from object where id_obj::text = :id_obj');

insert into sys_sql (name, body) values
  ('формат печатной формы', 'select format from demo_printed_forms where id_prmt = :id_prmt'),
  ('наименование печатной формы', 'select name_sql from demo_printed_forms where id_prmt = :id_prmt'),
  ('получить печатную форму', 'select form from demo_printed_forms where id_prmt = :id_prmt')
on conflict (name) do update set body = excluded.body;
