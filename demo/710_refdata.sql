-- The reference-data service of the demo database: a local address, served by hand with
--   python3 -m http.server -b 127.0.0.1 8099 -d DIR
-- where DIR/api/v1/banks and DIR/api/v1/exchange-rates hold the JSON answers.
update test_refdata_settings set url = 'http://127.0.0.1:8099';
