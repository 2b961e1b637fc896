#pragma once
// A user's search text as the ILIKE pattern that finds it anywhere in a value, for binding as a
// parameter (the filler quotes it).

#include <string>
#include <string_view>

namespace tarvik::common {

// "%" + filter + "%", every "*" read as "%" (any run of characters); "%" and "_" keep their LIKE
// meaning, quotes stay as they are.
std::string SearchPattern(std::string_view filter);

}  // namespace tarvik::common
