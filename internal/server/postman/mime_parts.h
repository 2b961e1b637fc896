#pragma once
// Small pieces of the MIME message: the part boundary and the writer that breaks Base64 text into
// lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::postman {

// A new boundary: fourteen "=", twenty digits 0 to 8 drawn from a random source, "==".
std::string generateDelimiter();

// Breaks what is written into lines of len bytes, each followed by sep, continuing the current
// line across writes; a text whose length is a multiple of len ends with sep.
class lineSplitter {
public:
  lineSplitter(std::string& w, size_t len, std::string sep) : len_(len == 0 ? 1 : len), sep_(std::move(sep)), w_(w) {}
  // Always the whole of p.
  size_t Write(std::string_view p);

private:
  size_t len_;
  size_t count_ = 0;
  std::string sep_;
  std::string& w_;
};

lineSplitter NewLineSplitterWriter(std::string& w, size_t length, std::string separator);

}  // namespace tarvik::postman
