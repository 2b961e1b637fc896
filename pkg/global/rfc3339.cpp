/*
 * Parses a date-time strictly from left to right: Digits and Literal take what they match off the
 * front of the remaining text, and a mismatch ends the parse with an error that quotes the whole
 * input. The written offset is then subtracted from the local time to get the UTC instant, and
 * both are returned.
 */
#include "pkg/global/rfc3339.h"

#include <string>

namespace tarvik::global {
namespace {

// Exactly n digits as a number within [lo, hi].
bool Digits(std::string_view& t, size_t n, int lo, int hi, int& out) {
  if (t.size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  t.remove_prefix(n);
  return true;
}

bool Literal(std::string_view& t, char c) {
  if (t.empty() || t[0] != c) return false;
  t.remove_prefix(1);
  return true;
}

}  // namespace

Expected<ZonedTime> ParseRFC3339(std::string_view text) {
  using namespace std::chrono;
  auto fail = [&] { return Error("parsing time \"" + std::string(text) + "\" as RFC 3339: not a valid date-time"); };
  std::string_view t = text;
  int y, mo, d, h, mi, s;
  // The T must be upper case, and a leap second written as 60 is refused.
  if (!Digits(t, 4, 0, 9999, y) || !Literal(t, '-') || !Digits(t, 2, 1, 12, mo) || !Literal(t, '-') ||
      !Digits(t, 2, 1, 31, d) || !Literal(t, 'T') || !Digits(t, 2, 0, 23, h) || !Literal(t, ':') ||
      !Digits(t, 2, 0, 59, mi) || !Literal(t, ':') || !Digits(t, 2, 0, 59, s))
    return fail();
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // The range check above lets day 31 pass in any month; this rejects dates such as 2023-02-29.
  if (!ymd.ok()) return fail();
  int64_t us = 0;
  if (!t.empty() && (t[0] == '.' || t[0] == ',')) {
    t.remove_prefix(1);
    int digits = 0;
    while (!t.empty() && t[0] >= '0' && t[0] <= '9') {
      // Digits past the sixth are consumed but do not change the value.
      if (digits < 6) us = us * 10 + (t[0] - '0');
      ++digits;
      t.remove_prefix(1);
    }
    if (digits == 0) return fail();
    // Scales a short fraction to microseconds: ".5" leaves us at 5 after one digit, and five more
    // factors of ten make 500000.
    for (int i = digits; i < 6; ++i) us *= 10;
  }
  int offset = 0;
  if (Literal(t, 'Z')) {
    offset = 0;
  } else if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    int sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
    int oh, om;
    if (!Digits(t, 2, 0, 23, oh) || !Literal(t, ':') || !Digits(t, 2, 0, 59, om)) return fail();
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail();
  }
  if (!t.empty()) return fail();
  auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
  // 10:00 written with +05:00 has offset 18000, so utc is 05:00.
  return ZonedTime{local - seconds(offset), offset};
}

}  // namespace tarvik::global
