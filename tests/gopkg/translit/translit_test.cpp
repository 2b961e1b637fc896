/*
 * Checks transliteration over a table: the case of a multi-letter result follows its neighbours
 * ("ЩИ" gives "SCHI", "Щи" gives "Schi"), and characters outside the Russian alphabet pass through
 * unchanged.
 */
#include "gopkg/translit/translit.h"

#include <gtest/gtest.h>

namespace tarvik::translit {
namespace {

TEST(Translate, RussianToLatin) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ёж и ёлка 5", "Yozh i yolka 5"}, {"объём", "ob'yom"}, {"ДЬЯК", "DJAK"}, {"ЩИ", "SCHI"},
      {"Щи", "Schi"}, {"Ж", "Zh"}, {"ЁЛКА", "YOLKA"}, {"Hello, мир!", "Hello, mir!"},
      {"Съезд", "S'ezd"}, {"αβ ü", "αβ ü"}, {"", ""}, {"Юля", "Julja"}, {"ЮЛЯ", "JULJA"},
  };
  for (const auto& c : cases) EXPECT_EQ(RussianMap().Translate(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvik::translit
