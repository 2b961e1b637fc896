#pragma once
// Checks, list helpers, search-text and mark-up helpers, hashing and random texts.

#include <boost/json/value.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::global {

// A UUID in one of its text forms: 36 characters with hyphens, those between one leading and one
// trailing character (braces), "urn:uuid:" and the 36, or 32 hexadecimal digits.
bool IsValidUUID(std::string_view s);
// The path exists (links followed) and is not a directory.
bool IsFileExists(const std::string& path);

bool Contains(const std::vector<std::string>& items, std::string_view s, bool ignoreCase = false);
bool StrStartsWith(std::string_view s, const std::vector<std::string>& prefixes, bool ignoreCase = false);

template <class T, class Pred>
std::vector<T> Filter(const std::vector<T>& items, Pred pred) {
  std::vector<T> out;
  std::copy_if(items.begin(), items.end(), std::back_inserter(out), pred);
  return out;
}

// text with every occurrence of from (not empty) replaced by to, left to right; what was put in
// is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// A user's search text as a LIKE pattern: "*" becomes "%", then single quotes are doubled.
std::string ChangeFindText(std::string_view s);
// A PostgreSQL date layout as the web client's date library writes it.
std::string DateFormatPgToJs(std::string_view layout);
// "1023 B", "1.5 KB", ... "16.0 EB".
std::string FormatBytes(uint64_t n);

// The JSON object of text with key set to value, keys in sorted order. Text that is no JSON object
// starts from an empty object, unless startEmptyOnError is false: then the parse error is returned.
// A JSON null counts as an empty object.
Expected<std::string> SetJSON(std::string_view text, std::string_view key, const boost::json::value& value,
                              bool startEmptyOnError = true);
// Sorts the keys of every object of the tree, as a map-shaped JSON value is written.
void SortKeys(boost::json::value& v);

// "[br]" becomes a line end, "[bs]" a blank, then every other "[...]" tag on one line is removed.
std::string StrStripBBCode(std::string_view s);
// For a text: the number it spells once mark-up is removed and "," read as "." (1[bs]234,5 ->
// 1234.5); otherwise StrStripBBCode of it. Any other value unchanged.
boost::json::value StrStripBBCodeAndTryConvertToFloat64(const boost::json::value& v);

// Percent-encodes (upper-case hex) every byte that is neither unreserved (A-Z a-z 0-9 - _ . ~)
// nor in keep.
std::string PercentEncode(std::string_view text, std::string_view keep);

// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);
// Two lower-case hexadecimal digits per byte.
std::string HexLower(const unsigned char* data, size_t size);
// 64 lower-case hexadecimal characters.
std::string GetSHA256(std::string_view s);
// n characters drawn uniformly from [A-Za-z0-9] by a cryptographic random source.
std::string RandomString(int n);

// A key or token as a log may show it: "******" after its first four characters when it is long
// enough (16 or more) for the rest to stay secret and they are plain ASCII, else "******" alone.
std::string MaskSecret(std::string_view secret);

}  // namespace tarvik::global
