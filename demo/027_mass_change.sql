-- Whole-table changes of the demo contract's table of positions (demo/025_tables.sql). The
-- database's side of both is a stand-in that records the JSON it is given in test_calls and
-- answers an empty object (tests/fixtures/170_mass_change.sql). With the login answer's
-- accessToken in $T:
--   curl -s http://127.0.0.1:3001/api/v2/doc/apply-mass-change -H "Authorization: Bearer $T" \
--     -d '{"id_obj":"d0c00000-0000-4000-8000-000000000001","id_param":"30000100","id_col":"30000102","value":100}'
--   curl -s http://127.0.0.1:3001/api/v2/documents/d0c00000-0000-4000-8000-000000000001/tables/30000100/delete-all-rows \
--     -H "Authorization: Bearer $T" -d '{"filter":"Позиция 1*"}'
-- and what the database received:
--   psql "host=127.0.0.1 port=$(cat .local/pg.port) user=postgres dbname=tarvik_demo" \
--     -c "select fn, args #>> '{}' from test_calls where fn in ('doc SaveParametrs', 'docTableMassDelete') order by id"

-- A column menu entry of the sum column that changes read-only cells too.
update parameter
   set config = config || '{"colMenu":[{"id":"all","title":"Во всех строках","dontCheckReadOnly":true}]}'
 where id_prmt = 30000102 and not config ? 'colMenu';
