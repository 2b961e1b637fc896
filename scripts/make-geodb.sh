#!/usr/bin/env bash
# Writes a small GeoIP file in the server's format (networks, countries, continents, regions,
# cities, schema_migrations) for local runs: a few public networks, nothing downloaded.
# Usage: make-geodb.sh FILE   (an existing file is kept)
set -euo pipefail
out=${1:?file}
[[ -f "$out" ]] && exit 0
mkdir -p "$(dirname "$out")"
tmp="$out.tmp.$$"
rm -f "$tmp"
sqlite3 "$tmp" <<'SQL'
create table continents (id integer primary key, iso text not null, name_en text not null, name_ru text not null);
create table countries (id integer primary key, continent_id integer not null, iso text not null,
                        name_en text not null, name_ru text not null);
create table regions (id integer primary key, iso text, name_en text, name_ru text, timezone text);
create table cities (id integer primary key, name_en text, name_ru text, lat real, lon real);
create table networks (ip integer primary key, country_id integer, region_id integer, city_id integer);
create table schema_migrations (version text);
insert into schema_migrations values ('20260101-local');
insert into continents values (1, 'EU', 'Europe', 'Европа'), (2, 'NA', 'North America', 'Северная Америка');
insert into countries values (1, 1, 'RU', 'Russia', 'Россия'), (2, 2, 'US', 'United States', 'США'),
                             (3, 1, 'DE', 'Germany', 'Германия');
insert into regions values (1, 'RU-MOW', 'Moscow', 'Москва', 'Europe/Moscow'),
                           (2, 'RU-SPE', 'Saint Petersburg', 'Санкт-Петербург', 'Europe/Moscow'),
                           (3, 'US-CA', 'California', 'Калифорния', 'America/Los_Angeles');
insert into cities values (1, 'Moscow', 'Москва', 55.7522, 37.6156),
                          (2, 'Saint Petersburg', 'Санкт-Петербург', 59.9386, 30.3141),
                          (3, 'Mountain View', 'Маунтин-Вью', 37.4056, -122.0775);
-- network starts as unsigned 32-bit numbers: 5.0.0.0, 8.8.8.0, 46.0.0.0, 77.88.0.0, 95.0.0.0
insert into networks values (83886080, 3, null, null), (134744064, 2, 3, 3), (771751936, 1, 2, 2),
                            (1297612800, 1, 1, 1), (1593835520, 1, 1, 1);
SQL
mv "$tmp" "$out"
