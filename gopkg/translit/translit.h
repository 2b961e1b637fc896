#pragma once
// Russian-to-Latin transliteration: names of document fields turned into identifiers.

#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvik::translit {

// From one (lower-case) character to its Latin text.
class Map {
public:
  explicit Map(std::unordered_map<char32_t, std::string> table) : table_(std::move(table)) {}
  // Character by character: lower-cased and looked up; unknown characters copied; an upper-case
  // letter gives upper case when a neighbour is upper case too, else title case.
  std::string Translate(std::string_view text) const;

private:
  std::unordered_map<char32_t, std::string> table_;
};

// The Russian lower-case alphabet, 33 letters.
const Map& RussianMap();

}  // namespace tarvik::translit
