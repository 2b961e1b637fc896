#pragma once
// Reads a User-Agent header into the browser, operating system and device kind names that the
// request's client info carries. A small rule table of our own: the first matching rule wins.

#include <string>
#include <string_view>

namespace tarvik::useragent {

struct Agent {
  std::string browser;  // "Chrome", "Yandex Browser", ...; empty when not recognised
  std::string version;  // at most 32 characters
  std::string os;       // "Windows", "iOS", ...; empty when not recognised
  std::string device;   // "Desktop", "Mobile", "Tablet", "TV", "Bot"; empty when not recognised
};

Agent Parse(std::string_view ua);

}  // namespace tarvik::useragent
