#pragma once
// Preparing the "@set" lines of a console text: the ":name" parameters a text uses.

#include <set>
#include <string>
#include <string_view>

namespace tarvik::api::adm {

// Left to right: a character other than ':', then ':' and a name of ASCII letters, digits and
// underscores, then the next character too unless it is a single quote; the scan goes on after
// what a find took. So casts ("::int") are no parameters, nor a ":name" at the very start, and of
// two written with one separator between them (":a,:b") the second is not found.
void FindParams(std::string_view text, std::set<std::string>& names);

// Every "--" with the rest of its line, then every block comment up to the nearest "*/".
std::string StripComments(std::string_view text);

}  // namespace tarvik::api::adm
