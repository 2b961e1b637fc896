/*
 * Parses a duration by adding up number-and-unit pairs in nanoseconds: "1h30m" is
 * 3,600,000,000,000 + 1,800,000,000,000. The sign is taken off first and applied to the sum, so it
 * covers the whole text and not just the first pair.
 */
#include "pkg/global/duration.h"

#include <cstdint>
#include <limits>
#include <string>

namespace tarvik::global {
namespace {

struct Unit {
  std::string_view name;
  int64_t ns;
};

// Longer names first, so "ms" is not read as "m".
constexpr Unit kUnits[] = {
    {"ns", 1},       {"us", 1000},      {"\xC2\xB5s", 1000},   {"\xCE\xBCs", 1000},
    {"ms", 1000000}, {"s", 1000000000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Error("invalid duration \"" + std::string(text) + "\""); };
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" pass too.
  if (t == "0") return std::chrono::nanoseconds{0};
  if (t.empty()) return invalid();

  // Whole part and fraction are kept apart, so "0.1s" gives exactly 100ms.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t total = 0;
  while (!t.empty()) {
    int64_t whole = 0;
    bool digits = false;
    bool overflow = false;
    while (!t.empty() && IsDigit(t.front())) {
      // Tests before multiplying, so whole itself cannot overflow. The loop still consumes the
      // remaining digits, and the error is returned after the fraction.
      if (whole > (kMax - (t.front() - '0')) / 10) overflow = true;
      else whole = whole * 10 + (t.front() - '0');
      t.remove_prefix(1);
      digits = true;
    }
    int64_t frac = 0;
    int64_t scale = 1;
    if (!t.empty() && t.front() == '.') {
      t.remove_prefix(1);
      while (!t.empty() && IsDigit(t.front())) {
        // Keeps 15 fraction digits; further ones are read and ignored, so frac and scale stay
        // within 64 bits.
        if (scale < 1'000'000'000'000'000) {
          frac = frac * 10 + (t.front() - '0');
          scale *= 10;
        }
        t.remove_prefix(1);
        digits = true;
      }
    }
    // One digit on either side of the point is enough: "1.s" and ".5s" pass, "." and "s" do not.
    if (!digits || overflow) return invalid();
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (t.starts_with(u.name)) {
        unit = &u;
        break;
      }
    }
    if (!unit) return invalid();
    t.remove_prefix(unit->name.size());
    if (whole > kMax / unit->ns) return invalid();
    int64_t part = whole * unit->ns;
    // The fraction's share of the unit, below one unit, so the wide type only guards the product.
    long double fracNs =
        static_cast<long double>(frac) * static_cast<long double>(unit->ns) / static_cast<long double>(scale);
    // For "1.5s" frac is 5 and scale 10, which adds 500,000,000; anything below a nanosecond is
    // cut off.
    part += static_cast<int64_t>(fracNs);
    if (part < 0 || total > kMax - part) return invalid();
    total += part;
  }
  return std::chrono::nanoseconds{negative ? -total : total};
}

}  // namespace tarvik::global
