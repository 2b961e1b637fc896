/*
 * Turns the text form of a PostgreSQL column value into a typed Cell, with DecodeCell picking the
 * parser by type OID. The time and array parsers consume their input from the front, piece by
 * piece, and succeed only when nothing is left over. A number, time or array that does not parse
 * completely comes back as its original text, so an unusual form reaches the caller unchanged. No
 * state is shared between calls.
 */
#include "internal/server/dbpg/decode.h"

#include <charconv>

#include "pkg/global/text.h"

namespace tarvik::dbpg {
namespace {

using global::HexDigitValue;

constexpr TypeOid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
                  kNumeric = 1700, kTextArray = 1009, kVarcharArray = 1015, kNumericArray = 1231, kDate = 1082,
                  kTimestamp = 1114, kTimestampTz = 1184;

// bytea in the hex output form (the default since PostgreSQL 9.0) or the escape form.
Bytes DecodeBytea(std::string_view t) {
  Bytes b;
  if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
    b.data.reserve((t.size() - 2) / 2);
    // Two hex digits make one byte: "4a" gives 4 << 4 | 10 = 74.
    for (size_t i = 2; i + 1 < t.size(); i += 2) b.data.push_back(char(HexDigitValue(t[i]) << 4 | HexDigitValue(t[i + 1])));
    return b;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    // The doubled backslash is tested before the octal escape, which also starts with one. Octal
    // digits carry three bits each: \101 gives 64 + 0 + 1 = 65.
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') {
      b.data.push_back('\\');
      ++i;
    } else if (t[i] == '\\' && i + 3 < t.size()) {
      b.data.push_back(char((t[i + 1] - '0') << 6 | (t[i + 2] - '0') << 3 | (t[i + 3] - '0')));
      i += 3;
    } else {
      b.data.push_back(t[i]);
    }
  }
  return b;
}

template <class T>
Cell Number(std::string_view t) {
  T v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops quietly at the first character it cannot use, so the end pointer is checked
  // too: "12x" stays text instead of becoming 12.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::string(t);
  return v;
}

// Reads a field of exactly n characters and advances t only on success. A five-digit year thus
// fails at the following Expect, which finds a digit where the dash belongs.
bool ReadInt(std::string_view& t, size_t n, int& out) {
  if (t.size() < n) return false;
  auto r = std::from_chars(t.data(), t.data() + n, out);
  if (r.ec != std::errc() || r.ptr != t.data() + n) return false;
  t.remove_prefix(n);
  return true;
}

// A mismatch leaves t untouched, which lets callers probe for optional parts.
bool Expect(std::string_view& t, char c) {
  if (t.empty() || t[0] != c) return false;
  t.remove_prefix(1);
  return true;
}

// "YYYY-MM-DD[ hh:mm:ss[.ffffff]][±hh[:mm[:ss]]]"; infinity, BC dates and other forms stay text.
Cell DecodeTime(std::string_view text, bool zoned) {
  using namespace std::chrono;
  std::string_view t = text;
  int y, mo, d, h = 0, mi = 0, s = 0, us = 0;
  if (!ReadInt(t, 4, y) || !Expect(t, '-') || !ReadInt(t, 2, mo) || !Expect(t, '-') || !ReadInt(t, 2, d))
    return std::string(text);
  if (!t.empty() && t[0] == ' ') {
    t.remove_prefix(1);
    if (!ReadInt(t, 2, h) || !Expect(t, ':') || !ReadInt(t, 2, mi) || !Expect(t, ':') || !ReadInt(t, 2, s))
      return std::string(text);
    if (Expect(t, '.')) {
      int digits = 0;
      while (!t.empty() && t[0] >= '0' && t[0] <= '9') {
        // Digits past the sixth are consumed but dropped; shorter fractions are scaled up below,
        // so ".5" becomes 500000 microseconds.
        if (digits++ < 6) us = us * 10 + (t[0] - '0');
        t.remove_prefix(1);
      }
      for (; digits < 6; ++digits) us *= 10;
    }
  }
  int offset = 0;
  if (zoned && !t.empty() && (t[0] == '+' || t[0] == '-')) {
    int sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
    int oh = 0, om = 0, os = 0;
    if (!ReadInt(t, 2, oh)) return std::string(text);
    if (Expect(t, ':') && !ReadInt(t, 2, om)) return std::string(text);
    if (Expect(t, ':') && !ReadInt(t, 2, os)) return std::string(text);
    // The sign covers the whole offset: "-03:30" gives -(10800 + 1800) = -12600 seconds.
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  // Leftovers such as " BC", or an offset on a type without a zone, keep the value as text.
  if (!t.empty()) return std::string(text);
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok()) return std::string(text);
  auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
  // Subtracting the offset yields UTC: 12:00+03 is stored as 09:00 with offset 10800.
  return TimePoint{local - seconds(offset), offset, !zoned};
}

// A one- or more-dimensional array literal: {a,"b c",NULL,{...}}.
class ArrayParser {
public:
  ArrayParser(std::string_view t, bool numeric) : t_(t), numeric_(numeric) {}
  bool Parse(CellList& out) { return List(out) && pos_ == t_.size(); }

private:
  // Expects pos_ on the opening brace and leaves it just past the matching closing one; nested
  // arrays recurse. On failure out may be partly filled.
  bool List(CellList& out) {
    if (pos_ >= t_.size() || t_[pos_] != '{') return false;
    ++pos_;
    // Without this case "{}" would yield one empty element.
    if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
    while (pos_ < t_.size()) {
      if (t_[pos_] == '{') {
        CellList inner;
        if (!List(inner)) return false;
        out.emplace_back(std::move(inner));
      } else if (!Element(out)) {
        return false;
      }
      if (pos_ >= t_.size()) return false;
      char c = t_[pos_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
    return false;
  }
  bool Element(CellList& out) {
    std::string v;
    bool quoted = t_[pos_] == '"';
    if (quoted) {
      for (++pos_; pos_ < t_.size() && t_[pos_] != '"'; ++pos_) {
        // An escaped character is taken literally, so \" does not end the element.
        if (t_[pos_] == '\\' && pos_ + 1 < t_.size()) ++pos_;
        v.push_back(t_[pos_]);
      }
      if (pos_++ >= t_.size()) return false;
    } else {
      while (pos_ < t_.size() && t_[pos_] != ',' && t_[pos_] != '}') v.push_back(t_[pos_++]);
      // Only the unquoted word is a null; "NULL" in quotes remains a string.
      if (v == "NULL") return out.emplace_back(), true;
    }
    if (numeric_)
      out.push_back(Number<double>(v));
    else
      out.emplace_back(std::move(v));
    return true;
  }

  std::string_view t_;
  bool numeric_;
  size_t pos_ = 0;
};

}  // namespace

Cell DecodeCell(std::string_view text, TypeOid type) {
  switch (type) {
    case kBool:
      return text == "t";
    case kBytea:
      return DecodeBytea(text);
    // All integer widths decode to int64_t, so readers handle a single integer type.
    case kInt8:
    case kInt2:
    case kInt4:
      return Number<int64_t>(text);
    case kFloat4:
      return Number<float>(text);
    case kFloat8:
    case kNumeric:
      return Number<double>(text);
    case kTextArray:
    case kVarcharArray:
    case kNumericArray: {
      CellList list;
      if (ArrayParser(text, type == kNumericArray).Parse(list)) return list;
      return std::string(text);
    }
    case kDate:
    case kTimestamp:
      return DecodeTime(text, false);
    case kTimestampTz:
      return DecodeTime(text, true);
    default:
      return std::string(text);
  }
}

}  // namespace tarvik::dbpg
