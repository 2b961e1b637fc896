#pragma once
// The listener's errors: a stop reads as a cancelled context ("context canceled"), known by its
// kind however deeply it is wrapped; wrapping keeps the cause for such tests.

#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::pgxlisten {

global::Error Canceled();
// The error is a stop's or wraps one.
bool IsCanceled(const global::Error& e);
// The error is a stop's itself, not wrapped in another.
bool IsBareCanceled(const global::Error& e);
// prefix followed by the cause's text, the cause kept.
global::Error Wrap(std::string_view prefix, global::Error cause);

}  // namespace tarvik::pgxlisten
