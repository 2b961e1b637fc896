#include "internal/server/postman/mime_parts.h"

#include <algorithm>
#include <random>

namespace tarvik::postman {

std::string generateDelimiter() {
  // One generator per thread, seeded once from the system's random source: boundaries of mails
  // built at the same moment still differ.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<int> digit(0, 8);
  std::string b(14, '=');
  for (int i = 0; i < 20; ++i) b += static_cast<char>('0' + digit(gen));
  b += "==";
  return b;
}

size_t lineSplitter::Write(std::string_view p) {
  const size_t total = p.size();
  while (!p.empty()) {
    size_t n = std::min(len_ - count_, p.size());
    w_.append(p.substr(0, n));
    p.remove_prefix(n);
    count_ += n;
    if (count_ == len_) {
      w_ += sep_;
      count_ = 0;
    }
  }
  return total;
}

lineSplitter NewLineSplitterWriter(std::string& w, size_t length, std::string separator) {
  return lineSplitter(w, length, std::move(separator));
}

}  // namespace tarvik::postman
