#pragma once
// Random (version 4) UUIDs in their 36-character text form, from the system's random source.

#include <string>

namespace tarvik::global {

std::string NewUUID();

}  // namespace tarvik::global
