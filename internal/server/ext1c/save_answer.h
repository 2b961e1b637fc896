#pragma once
// Storing an agent's answer: the whole message goes to pext.save_answer_vns with the entry it
// answers, its reference key and the object written before and after.

#include <string>
#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::ext1c {

// Errors: params.id_seq missing or no text, no connection, a failing statement. An empty id_seq
// stores nothing. The apostrophes of the three JSON values are doubled before they are bound:
// the stored function and the answers it has stored expect them so.
global::Status SaveAnswerFromAgent1C(const std::string& databaseId, std::string_view raw);

}  // namespace tarvik::ext1c
