#!/bin/sh
# tarvik demo report program: the demo's stand-in for the external report program, installed by
# make run as DATA/report/Report when no real one is there. It writes a text file that names the
# nine arguments it was given at the output path (argument 3).
set -eu
{
  echo "Демо-отчётник: печатная форма не строится, вот что было передано."
  echo "Печатная форма: $1"
  echo "Документ: $2"
  echo "Файл: $3"
  echo "База данных: $4 на $7:$8"
  echo "Пользователь: $5"
  echo "Организация: $6"
} >"$3"
