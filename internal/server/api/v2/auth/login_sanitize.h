#pragma once
// The clean-up of the text fields a login names (login, card code, agent, computer): mark-up
// removed, the characters HTML gives a meaning escaped, as for user-generated content.

#include <string>
#include <string_view>

namespace tarvik::api::auth {

// Tags and comments are dropped, with the content of script and style elements; the remaining
// text keeps its entities and has "&", "<", ">", quotes and carriage returns escaped.
std::string SanitizeUserText(std::string_view text);

}  // namespace tarvik::api::auth
