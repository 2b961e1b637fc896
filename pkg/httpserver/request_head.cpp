/*
 * Decides from the parsed header fields alone whether a request can be taken. A repeated Host
 * refuses it outright; otherwise the codings of its Transfer-Encoding fields are counted together.
 */
#include "pkg/httpserver/request_head.h"

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace tarvik::httpserver {
namespace {

namespace http = boost::beast::http;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every Transfer-Encoding field together lists exactly one coding, "chunked" (any case); no field
// at all is sound too.
bool SoundTransferCoding(const http::fields& head) {
  size_t fields = 0, chunked = 0;
  // Beast keeps fields of the same name next to each other, so the walk ends at the first other
  // name.
  for (auto it = head.find(http::field::transfer_encoding); it != head.end() && it->name() == http::field::transfer_encoding;
       ++it, ++fields) {
    std::string_view list = it->value();
    while (true) {
      const size_t comma = list.find(',');
      const std::string_view coding = Trim(list.substr(0, comma));
      // An empty list element is refused too: "chunked," splits into "chunked" and "".
      if (!boost::beast::iequals(coding, "chunked")) return false;
      ++chunked;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // "chunked, chunked" counts two and fails.
  return fields == 0 || chunked == 1;
}

}  // namespace

bool SoundRequestHead(const http::fields& head) {
  if (head.count(http::field::host) > 1) return false;
  return SoundTransferCoding(head);
}

}  // namespace tarvik::httpserver
