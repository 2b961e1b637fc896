#pragma once
// The recognisable errors of the local store: callers test for them with IsNotExist and
// IsPermission whatever message wraps them.

#include <string_view>

#include "pkg/global/error.h"

namespace tarvik::filestore {

global::Error ErrNotExist();    // "file does not exist"
global::Error ErrPermission();  // "permission denied"
bool IsNotExist(const global::Error& e);
bool IsPermission(const global::Error& e);

// "<op> <what>: <system text>", wrapping ErrNotExist or ErrPermission where errno says so.
// what is a stored name or "<temporary file>", never a full path.
global::Error PathError(std::string_view op, std::string_view what, int err);

}  // namespace tarvik::filestore
