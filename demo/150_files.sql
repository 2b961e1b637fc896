-- Files: the contract d0c00000-0000-4000-8000-000000000001 gets a file parameter 1101006
-- "Скан договора". With the server of `make run` (the token from POST /api/v2/auth/login with
-- {"login": "demo", "hash": <SHA-256 of "demo">}):
--   curl -H "Authorization: Bearer $T" -F id_obj=d0c00000-0000-4000-8000-000000000001 \
--        -F id_param=1101006 -F file=@x.pdf http://127.0.0.1:3001/api/v2/files/upload
--   curl -L -o x.pdf -H "Authorization: Bearer $T" http://127.0.0.1:3001/api/v2/files/download/<id>
-- (the 301 leads to .../download/<id>/x.pdf, which serves the file)
-- The upload saves the new ids as the parameter's value (op_vl); files are stored under the
-- uploads directory, at most 10 MB each (the fixture's limit).
insert into parameter (id_prmt, id_dct_type, bind, config, tbl_prmt, attr_prmt, name) values
  (1101006, 1500029, 0, '{"visible": true}', 'op_vl', 'vl', 'Скан договора');
insert into class_parameter (id_cls, id_prmt, ord) values (1101, 1101006, 6);
