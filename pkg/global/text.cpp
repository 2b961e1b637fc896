/*
 * Stateless text helpers that build new strings rather than edit the caller's. The search-text,
 * date-layout and mark-up functions are chains of ReplaceAll calls whose order matters, because a
 * later step sees what an earlier one wrote. SetJSON parses, changes and rewrites an object, with
 * SortKeys run last so that the new key also lands in its place. Hashes and random strings come
 * from OpenSSL, and a failure there is thrown rather than returned as a short or empty result.
 */
#include "pkg/global/text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::global {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Hyphens must stand exactly at the ends of the 8-4-4-4 groups, and everything else must be a
// hexadecimal digit of either case.
bool IsHyphenated36(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// Works byte by byte, so letters that take several bytes in UTF-8 are not folded. The cast matters
// because tolower is undefined for a negative char.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void ReplaceIn(std::string& s, std::string_view from, std::string_view to) { s = ReplaceAll(s, from, to); }

// Removes every "[" ... "]" whose inside holds no line end (the shortest such run from each "[").
std::string RemoveTags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[') {
      // The scan passes over further "[" characters, so "[a[b]c" loses "[a[b]" and leaves "c". A
      // "[" with no "]" before the line end is copied as ordinary text.
      size_t j = i + 1;
      while (j < s.size() && s[j] != ']' && s[j] != '\n') ++j;
      if (j < s.size() && s[j] == ']') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without moving start forward, and the loop
  // would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // The search resumes behind the match, so matches do not overlap: "aaa" with "aa" replaced by
  // "b" gives "ba".
  for (size_t p; (p = text.find(from, start)) != std::string_view::npos; start = p + from.size()) {
    out.append(text.data() + start, p - start);
    out += to;
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

bool IsValidUUID(std::string_view s) {
  switch (s.size()) {
    case 36: return IsHyphenated36(s);
    // The two outer characters are skipped without being compared to braces.
    case 38: return IsHyphenated36(s.substr(1, 36));
    // The nine characters of the prefix may be in either case; the remaining 36 are the hyphenated
    // form.
    case 45: return Lower(s.substr(0, 9)) == "urn:uuid:" && IsHyphenated36(s.substr(9));
    case 32: return std::all_of(s.begin(), s.end(), IsHex);
    default: return false;
  }
}

bool IsFileExists(const std::string& path) {
  struct stat st {};
  // Any stat failure reads as "no file", including a directory on the way that may not be
  // searched.
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

bool Contains(const std::vector<std::string>& items, std::string_view s, bool ignoreCase) {
  std::string ls = ignoreCase ? Lower(s) : std::string();
  for (const auto& item : items) {
    if (item == s || (ignoreCase && Lower(item) == ls)) return true;
  }
  return false;
}

// An empty prefix matches every text, while an empty list matches none.
bool StrStartsWith(std::string_view s, const std::vector<std::string>& prefixes, bool ignoreCase) {
  std::string ls = ignoreCase ? Lower(s) : std::string(s);
  for (const auto& p : prefixes) {
    std::string lp = ignoreCase ? Lower(p) : p;
    if (std::string_view(ls).starts_with(lp)) return true;
  }
  return false;
}

std::string ChangeFindText(std::string_view s) {
  std::string out(s);
  ReplaceIn(out, "*", "%");
  ReplaceIn(out, "'", "''");
  return out;
}

std::string DateFormatPgToJs(std::string_view layout) {
  // Lower case first, so the replacements below need to know one spelling of each field.
  std::string out = Lower(layout);
  ReplaceIn(out, "dd", "DD");
  // Months must be turned into "MM" before "mi" becomes "mm" below, or the minutes would be turned
  // into months as well. "DD.MM.YYYY HH24:MI" ends as "DD.MM.YYYY HH:mm".
  ReplaceIn(out, "mm", "MM");
  ReplaceIn(out, "yyyy", "YYYY");
  ReplaceIn(out, "hh24", "HH");
  ReplaceIn(out, "hh12", "hh");
  ReplaceIn(out, "mi", "mm");
  return out;
}

std::string FormatBytes(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr char kUnits[] = "KMGTPE";
  int exp = 0;
  uint64_t div = 1024;
  // div and exp grow together, so kUnits[exp] names the unit that div stands for. For 1536, rest
  // is 1, the loop does not run and the result is "1.5 KB"; the largest uint64_t takes five rounds
  // and ends at E.
  for (uint64_t rest = n / 1024; rest >= 1024 && exp < 5; rest /= 1024) {
    div *= 1024;
    ++exp;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(n) / static_cast<double>(div), kUnits[exp]);
  return buf;
}

void SortKeys(boost::json::value& v) {
  if (v.is_array()) {
    for (auto& item : v.get_array()) SortKeys(item);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = v.get_object();
  std::vector<std::pair<std::string, boost::json::value>> entries;
  entries.reserve(obj.size());
  // Boost.JSON objects keep insertion order, so sorting means taking the entries out and inserting
  // them again. The values are moved, not copied, and obj holds emptied values until it is
  // assigned at the end.
  for (auto& kv : obj) entries.emplace_back(std::string(kv.key()), std::move(kv.value()));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::object sorted;
  sorted.reserve(entries.size());
  for (auto& [k, val] : entries) {
    SortKeys(val);
    sorted.emplace(k, std::move(val));
  }
  obj = std::move(sorted);
}

Expected<std::string> SetJSON(std::string_view text, std::string_view key, const boost::json::value& value,
                              bool startEmptyOnError) {
  // Starts as an object so that get_object below is valid on the paths where the parsed value is
  // not used.
  boost::json::value doc = boost::json::object();
  auto parsed = ParseJson(text);
  if (parsed && parsed->is_object()) {
    doc = std::move(*parsed);
  } else if (parsed && parsed->is_null()) {
    // null reads as an empty object
  } else if (!startEmptyOnError) {
    return parsed ? Error("json: cannot unmarshal " + std::string(parsed->is_array() ? "array" : "value") + " into an object")
                  : parsed.error();
  }
  // An existing key has its value replaced. Setting "a" to 2 in {"b":1} gives {"a":2,"b":1} once
  // sorted.
  doc.get_object()[key] = value;
  SortKeys(doc);
  return ToJson(doc);
}

std::string StrStripBBCode(std::string_view s) {
  std::string out(s);
  // These two tags carry text and must be replaced before RemoveTags, which would drop them like
  // any other.
  ReplaceIn(out, "[br]", "\n");
  ReplaceIn(out, "[bs]", " ");
  return RemoveTags(out);
}

boost::json::value StrStripBBCodeAndTryConvertToFloat64(const boost::json::value& v) {
  if (!v.is_string()) return v;
  std::string_view original = v.get_string();
  std::string s(original);
  ReplaceIn(s, ",", ".");
  ReplaceIn(s, "[br]", "\n");
  // Unlike in StrStripBBCode, the blank disappears here, which closes the gap between groups of
  // digits.
  ReplaceIn(s, "[bs]", "");
  s = RemoveTags(s);
  double d = 0;
  if (ParseFloat64(s, d)) return d;
  // Starts over from the original, so a text that is no number keeps its commas: "a,b" does not
  // turn into "a.b".
  return boost::json::value(StrStripBBCode(original));
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading the bytes as unsigned keeps c >> 4 within 0 to 15 for bytes from 0x80 up. With "/" in
  // keep, "a b/c" becomes "a%20b/c".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The high half of each byte is written first, so 0x0A gives "0a".
std::string HexLower(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

std::string GetSHA256(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 failed");
  return HexLower(md, len);
}

std::string RandomString(int n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  // 256 % 62 is 8, so the limit is 248, four full rounds of the alphabet. Without it the first
  // eight characters would come up more often than the rest.
  constexpr unsigned kLimit = 256 - 256 % kSize;    // bytes at or above it would bias the draw
  std::string out;
  // Must come before the casts to size_t, which would turn a negative n into a huge length.
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  unsigned char buf[64];
  // Dropped bytes make the yield of a block uncertain, so blocks of 64 are drawn until n
  // characters are there.
  while (out.size() < static_cast<size_t>(n)) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random source failed");
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kSize]);
      if (out.size() == static_cast<size_t>(n)) break;
    }
  }
  return out;
}

std::string MaskSecret(std::string_view secret) {
  constexpr std::string_view kMask = "******";
  constexpr size_t kShown = 4;
  if (secret.size() < 16) return std::string(kMask);
  std::string_view head = secret.substr(0, kShown);
  // Blanks and control characters in the head, such as a line end, would disturb the log line, so
  // the whole text is then masked. Bytes from 0x80 up fail the test whether char is signed or not.
  bool plain = std::all_of(head.begin(), head.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  return plain ? std::string(head) + std::string(kMask) : std::string(kMask);
}

}  // namespace tarvik::global
