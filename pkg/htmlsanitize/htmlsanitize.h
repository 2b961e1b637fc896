#pragma once
// Cleans text typed by users before it is stored or compared: the HTML policy for user-generated
// content keeps harmless formatting elements, drops every other tag and escapes the rest.

#include <string>
#include <string_view>

namespace tarvik::htmlsanitize {

// Formatting elements (b, i, p, lists, tables, headings, ...) are kept without attributes, links
// keep an http, https, mailto or relative "href" and get rel="nofollow"; other elements are
// dropped, and the content of script, style and similar elements with them; comments go; text
// is written with & < > " ' escaped. Safe to call from several threads.
std::string UGC(std::string_view input);

}  // namespace tarvik::htmlsanitize
