/*
 * Turns a cell's number into text by its format code. FormatNumber takes the code's first section
 * and reduces it to a skeleton without literals, whose characters choose between general, date and
 * fixed-point output. FormatDate then walks the section itself, because it has to draw the
 * literals too, while FormatFixed needs only the skeleton for the decimals and the percent sign.
 * BuiltinFormatCode supplies the codes of formats known by number alone.
 */
#include "pkg/xlsx/number_format.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "pkg/global/json.h"

namespace tarvik::xlsx {
namespace {

// Gives an empty string when the JSON writer refuses the number.
std::string General(double v) {
  std::string out;
  if (!global::AppendJsonDouble(out, v)) return {};
  return out;
}

// The cast matters: tolower is undefined for the negative values a plain char can have.
char Lower(char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); }

// The first section of a code (the one for positive numbers), up to an unquoted ';'.
std::string_view FirstSection(std::string_view code) {
  // A backslash hides the character after it, so "0\;0;0" is cut at the second semicolon and gives
  // "0\;0".
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') quoted = !quoted;
    else if (!quoted && code[i] == '\\') ++i;
    else if (!quoted && code[i] == ';') return code.substr(0, i);
  }
  return code;
}

// The code's letters and digits outside literals, brackets and padding, lower-cased; elapsed
// time brackets ([h], [mm], [ss]) are kept as their letters.
std::string Skeleton(std::string_view code) {
  // Punctuation is kept as well, since FormatFixed looks for '.', '%' and '/'. For example,
  // [Red]"day" d.mm becomes " d.mm".
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    const char ch = code[i];
    if (ch == '"') {
      while (++i < code.size() && code[i] != '"') {}
    } else if (ch == '\\' || ch == '_' || ch == '*') {
      // The character after these is a literal or a padding width, not part of the format.
      ++i;
    } else if (ch == '[') {
      const size_t end = code.find(']', i);
      std::string_view inside = code.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      // Other brackets are dropped: the 'd' of [Red] would otherwise make a number format look
      // like a date.
      bool elapsed = !inside.empty();
      for (char c : inside) elapsed = elapsed && (Lower(c) == 'h' || Lower(c) == 'm' || Lower(c) == 's');
      if (elapsed) out.append(inside);
      if (end == std::string_view::npos) break;
      i = end;
    } else {
      out.push_back(Lower(ch));
    }
  }
  return out;
}

bool IsDateCode(const std::string& skeleton) {
  if (skeleton.find("general") != std::string::npos) return false;
  // One such letter is enough, because the skeleton no longer holds quoted text.
  for (char ch : skeleton)
    if (ch == 'y' || ch == 'd' || ch == 'h' || ch == 's' || ch == 'm') return true;
  return false;
}

// Days since 1970-01-01 to the civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead: with years that start in March the leap day comes last. Day 0
  // becomes 719468, which gives era 4, year of era 369, day of year 306 and so 1 January 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  y = static_cast<int>(yy + (m <= 2));
}

// A serial number split into calendar and clock fields; totalDays keeps the unsplit value for
// elapsed time such as [h].
struct Moment {
  int year = 1900;
  unsigned month = 1, day = 1;
  int weekday = 0;  // 0 = Sunday
  int64_t hour = 0, minute = 0, second = 0;
  double totalDays = 0;
};

Moment ToMoment(double v, bool date1904) {
  Moment t;
  t.totalDays = v;
  int64_t days = static_cast<int64_t>(std::floor(v));
  int64_t seconds = std::llround((v - static_cast<double>(days)) * 86400.0);
  // Rounding to whole seconds can fill the day: 1.999999 gives 86400 seconds and becomes day 2 at
  // 00:00:00, not hour 24.
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  t.hour = seconds / 3600;
  t.minute = seconds / 60 % 60;
  t.second = seconds % 60;
  int64_t unixDays;
  if (date1904) {
    unixDays = days - 24107;  // 1904-01-01 is day 0
  } else if (days == 60) {  // the 1900 system's 29 February 1900, a day that never was
    t.year = 1900, t.month = 2, t.day = 29, t.weekday = 3;
    return t;
  } else {
    // Serials before the invented day are shifted by one less: 1 gives -25567, which is
    // 1900-01-01, and 61 gives -25508, which is 1900-03-01.
    unixDays = days - (days < 60 ? 25568 : 25569);
  }
  CivilFromDays(unixDays, t.year, t.month, t.day);
  // The remainder is negative before 1970; adding 11 makes it positive and puts day 0 on 4,
  // Thursday.
  t.weekday = static_cast<int>(((unixDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Padded(int64_t n, size_t width) {
  // Pads but never cuts: 5 at width 2 gives "05", 123 stays "123".
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

size_t Run(std::string_view code, size_t i) {
  // Counts the letter at i itself, so a caller that advances by the result always moves on.
  size_t n = 1;
  while (i + n < code.size() && Lower(code[i + n]) == Lower(code[i])) ++n;
  return n;
}

// Whether an "m" at i means minutes: after an hour or before a second, literals between.
bool MinuteAt(std::string_view code, size_t i, char lastTimeToken) {
  // In "h:mm" the hour decides, in "mm:ss" the second ahead; in "dd.mm.yyyy" the scan meets 'y'
  // first, so it is a month.
  if (lastTimeToken == 'h') return true;
  for (size_t j = i; j < code.size(); ++j) {
    const char ch = Lower(code[j]);
    if (ch == 's') return true;
    if (ch == 'y' || ch == 'd' || ch == 'h') return false;
  }
  return false;
}

std::string FormatDate(double v, std::string_view code, bool date1904) {
  const Moment t = ToMoment(v, date1904);
  // Has the same length as code, so an offset i fits both.
  std::string lowerCode;
  for (char ch : code) lowerCode.push_back(Lower(ch));
  // Must be known before the first hour is drawn, as the marker usually comes after it.
  const bool twelve = lowerCode.find("am/pm") != std::string::npos || lowerCode.find("a/p") != std::string::npos;
  std::string out;
  char lastTimeToken = 0;
  for (size_t i = 0; i < code.size();) {
    const char ch = code[i];
    const char lc = Lower(ch);
    if (ch == '"') {
      const size_t end = code.find('"', i + 1);
      // A quote that is never closed runs to the end of the code.
      out.append(code.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      i = end == std::string_view::npos ? code.size() : end + 1;
    } else if (ch == '\\') {
      if (i + 1 < code.size()) out.push_back(code[i + 1]);
      i += 2;
    } else if (ch == '_' || ch == '*') {
      i += 2;
    } else if (ch == '[') {
      const size_t end = code.find(']', i);
      const std::string_view inside = code.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
      if (!inside.empty()) {
        // Rounded to seconds before the division, so a value a hair below a full hour does not
        // lose it. With [h], 1.5 days are 129600 seconds and give "36".
        const double totalSeconds = std::round(t.totalDays * 86400.0);
        const char unit = Lower(inside[0]);
        const double per = unit == 'h' ? 3600 : unit == 'm' ? 60 : 1;
        out += Padded(static_cast<int64_t>(std::floor(totalSeconds / per)), inside.size());
        // Lets an "mm" after "[h]" count as minutes.
        lastTimeToken = unit;
      }
      i = end == std::string_view::npos ? code.size() : end + 1;
    } else if (lowerCode.compare(i, 5, "am/pm") == 0) {
      // The marker is consumed whole; otherwise its 'm' would be read as a month or minute.
      out += t.hour < 12 ? "AM" : "PM";
      i += 5;
    } else if (lowerCode.compare(i, 3, "a/p") == 0) {
      out += t.hour < 12 ? "A" : "P";
      i += 3;
    } else if (lc == 'y') {
      const size_t n = Run(code, i);
      out += n <= 2 ? Padded(t.year % 100, 2) : Padded(t.year, 4);
      i += n;
    } else if (lc == 'd') {
      const size_t n = Run(code, i);
      if (n >= 4) out += kDays[t.weekday];
      else if (n == 3) out += std::string(kDays[t.weekday]).substr(0, 3);
      else out += Padded(t.day, n);
      i += n;
    } else if (lc == 'h') {
      const size_t n = Run(code, i);
      int64_t h = t.hour;
      // Hour 0 gives 12, 12 stays 12 and 13 gives 1.
      if (twelve) h = h % 12 == 0 ? 12 : h % 12;
      out += Padded(h, std::min<size_t>(n, 2));
      lastTimeToken = 'h';
      i += n;
    } else if (lc == 's') {
      const size_t n = Run(code, i);
      out += Padded(t.second, std::min<size_t>(n, 2));
      lastTimeToken = 's';
      i += n;
    } else if (lc == 'm') {
      const size_t n = Run(code, i);
      if (n <= 2 && MinuteAt(code, i + n, lastTimeToken)) {
        out += Padded(t.minute, n);
        // Replaces the 'h', so in "h:mm d.mm" the second "mm" is the month.
        lastTimeToken = 'm';
      } else if (n == 1 || n == 2) {
        out += Padded(t.month, n);
      } else if (n == 3) {
        out += std::string(kMonths[t.month - 1]).substr(0, 3);
      } else if (n == 4) {
        out += kMonths[t.month - 1];
      } else {
        // Five or more letters draw only the month's initial.
        out.push_back(kMonths[t.month - 1][0]);
      }
      i += n;
    } else if (ch == '.' && lastTimeToken == 's' && i + 1 < code.size() && code[i + 1] == '0') {
      // fractions of a second ("ss.0") are not drawn
      i = code.find_first_not_of('0', i + 1);
      // The zeros reached the end of the code.
      if (i == std::string_view::npos) i = code.size();
    } else {
      out.push_back(ch);
      ++i;
    }
  }
  return out;
}

// Draws v with as many decimals as the code has placeholders after its point; '#' and '?' count
// like '0'. With "0.00", 0.125 gives "0.13".
std::string FormatFixed(double v, const std::string& skeleton) {
  const bool percent = skeleton.find('%') != std::string::npos;
  // Exponent and fraction codes fall back to the general form, before v is scaled for percent.
  if (skeleton.find('e') != std::string::npos || skeleton.find('/') != std::string::npos) return General(v);
  if (percent) v *= 100;
  int decimals = 0;
  if (const size_t dot = skeleton.find('.'); dot != std::string::npos)
    for (size_t i = dot + 1; i < skeleton.size() && (skeleton[i] == '0' || skeleton[i] == '#' || skeleton[i] == '?'); ++i)
      ++decimals;
  // Halves away from zero, as a spreadsheet rounds (printf alone rounds them to even).
  if (const double scale = std::pow(10.0, decimals); std::fabs(v) * scale < 1e15) v = std::round(v * scale) / scale;
  // The largest double has 309 digits before the point, which leaves room for a sign and dozens of
  // decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string out = buf;
  // Tests the text, not v: -0.001 at two decimals rounds to a negative zero, which still prints a
  // minus.
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);  // no "-0.00"
  if (percent) out.push_back('%');
  return out;
}

}  // namespace

std::string_view BuiltinFormatCode(int id) {
  static const std::map<int, std::string_view> codes = {
      {1, "0"},           {2, "0.00"},          {3, "#,##0"},           {4, "#,##0.00"},
      {9, "0%"},          {10, "0.00%"},        {11, "0.00E+00"},       {12, "# ?/?"},
      {13, "# ?\?/?\?"},    {14, "dd.mm.yyyy"},   {15, "d-mmm-yy"},       {16, "d-mmm"},
      {17, "mmm-yy"},     {18, "h:mm AM/PM"},   {19, "h:mm:ss AM/PM"},  {20, "h:mm"},
      {21, "h:mm:ss"},    {22, "m/d/yy h:mm"},  {37, "#,##0 ;(#,##0)"}, {38, "#,##0 ;[Red](#,##0)"},
      {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"}, {45, "mm:ss"}, {46, "[h]:mm:ss"},
      {47, "mmss.0"},     {48, "##0.0E+0"},     {49, "@"},
  };
  const auto it = codes.find(id);
  // An unknown id gives an empty code, which FormatNumber draws in the general form.
  return it == codes.end() ? std::string_view() : it->second;
}

std::string FormatNumber(double v, std::string_view code, bool date1904) {
  if (!std::isfinite(v)) return {};
  const std::string_view section = FirstSection(code);
  const std::string skeleton = Skeleton(section);
  if (skeleton.empty() || skeleton == "@" || skeleton.find("general") != std::string::npos) return General(v);
  if (IsDateCode(skeleton)) {
    // A negative number has no date here and is drawn as a plain number.
    if (v < 0) return General(v);
    return FormatDate(v, section, date1904);
  }
  return FormatFixed(v, skeleton);
}

}  // namespace tarvik::xlsx
