/*
 * Replaces characters by their Latin text from a table keyed by lower-case letters, restoring the
 * case afterwards. Translate decodes the whole text first, since the case of a letter's output
 * depends on the characters on both sides of it.
 */
#include "gopkg/translit/translit.h"

#include <vector>

#include "pkg/global/utf8.h"

namespace tarvik::translit {
namespace {

std::string Upper(std::string_view s) { return global::ToUpperUtf8(s); }

// DecodeUtf8 moves i past the first character, so the rest starts on a character boundary: "sch"
// gives "Sch".
std::string Title(std::string_view s) {
  if (s.empty()) return {};
  size_t i = 0;
  std::string out;
  global::AppendUtf8(out, global::ToUpperRune(global::DecodeUtf8(s, i)));
  return out + global::ToLowerUtf8(s.substr(i));
}

}  // namespace

std::string Map::Translate(std::string_view text) const {
  std::vector<char32_t> runes;
  runes.reserve(text.size());
  for (size_t i = 0; i < text.size();) runes.push_back(global::DecodeUtf8(text, i));

  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < runes.size(); ++k) {
    char32_t c = runes[k];
    auto it = table_.find(global::ToLowerRune(c));
    if (it == table_.end()) {
      global::AppendUtf8(out, c);
      continue;
    }
    const std::string& latin = it->second;
    // An empty entry drops the letter, as for the soft sign, whereas a character missing from the
    // table is copied.
    if (latin.empty()) continue;
    if (!global::IsUpperRune(c)) {
      out += latin;
      continue;
    }
    // Looks at the source characters, not the output: "ЩИ" gives "SCHI", but "Щи" gives "Schi".
    bool upperNeighbour = (k > 0 && global::IsUpperRune(runes[k - 1])) ||
                          (k + 1 < runes.size() && global::IsUpperRune(runes[k + 1]));
    out += upperNeighbour ? Upper(latin) : Title(latin);
  }
  return out;
}

const Map& RussianMap() {
  static const Map map({
      {U'а', "a"}, {U'б', "b"}, {U'в', "v"}, {U'г', "g"}, {U'д', "d"}, {U'е', "e"}, {U'ё', "yo"},
      {U'ж', "zh"}, {U'з', "z"}, {U'и', "i"}, {U'й', "j"}, {U'к', "k"}, {U'л', "l"}, {U'м', "m"},
      {U'н', "n"}, {U'о', "o"}, {U'п', "p"}, {U'р', "r"}, {U'с', "s"}, {U'т', "t"}, {U'у', "u"},
      {U'ф', "f"}, {U'х', "h"}, {U'ц', "c"}, {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "sch"}, {U'ъ', "'"},
      {U'ы', "y"}, {U'ь', ""}, {U'э', "e"}, {U'ю', "ju"}, {U'я', "ja"},
  });
  return map;
}

}  // namespace tarvik::translit
