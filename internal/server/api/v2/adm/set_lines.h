#pragma once
// The "@set" lines of a console text: the values an administrator gives to the text's
// parameters, one line each ("@set name=value"), usually inside a block comment.

#include <string_view>

#include "internal/server/dbpg/fill.h"

namespace tarvik::api::adm {

// Lines that begin, at their first character, with "@set " in lower case, in text order; a
// later line for a name replaces an earlier one. The value after "=" is the first form that
// fits: a quoted text (to the line's last single quote, taken literally), true or false, the
// leading digits as an integer (beyond 64 bits: the largest), else the raw rest of the line,
// written into SQL as it stands. For each form the name reaches up to the last "=" after which
// the form fits; one blank before the "=" is no part of it, one may follow it before the first
// three forms.
dbpg::ParamMap ParseParams(std::string_view text);

}  // namespace tarvik::api::adm
