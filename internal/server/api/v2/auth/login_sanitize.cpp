/*
 * Turns typed text into text without mark-up in one pass from left to right. At each position
 * SanitizeUserText drops a comment or a tag, keeps a ready entity, or copies or escapes one
 * character. The helpers only measure and compare; the loop alone moves the position. Text cleaned
 * once passes unchanged a second time, because the escapes are themselves entities.
 */
#include "internal/server/api/v2/auth/login_sanitize.h"

#include <cctype>

namespace tarvik::api::auth {
namespace {

bool StartsTag(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '<') return false;
  unsigned char c = static_cast<unsigned char>(rest[1]);
  // So the sign in "a <b" opens a tag and the unfinished end is dropped, while in "1 < 2" it is
  // followed by a space and gets escaped.
  return std::isalpha(c) || c == '/' || c == '!' || c == '?';
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The element name of a tag ("<script ...>" gives "script", "</b>" gives "b").
std::string_view TagName(std::string_view tag) {
  size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  size_t start = i;
  while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i]))) ++i;
  return tag.substr(start, i - start);
}

// An entity already written ("&amp;", "&#39;", "&#x27;") stays as it is.
size_t EntityLength(std::string_view rest) {
  size_t i = 1;
  if (i < rest.size() && rest[i] == '#') {
    ++i;
    if (i < rest.size() && (rest[i] == 'x' || rest[i] == 'X')) ++i;
  }
  size_t start = i;
  while (i < rest.size() && std::isalnum(static_cast<unsigned char>(rest[i]))) ++i;
  // At least one letter or digit and a semicolon are needed: "&amp;" gives 5, "&;" gives 0 and has
  // its "&" escaped. The name is not looked up, so "&foo;" stays too.
  if (i == start || i >= rest.size() || rest[i] != ';') return 0;
  return i + 1;
}

}  // namespace

std::string SanitizeUserText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      size_t end = rest.find("-->", 4);
      // A comment that is not closed takes the rest of the text with it.
      i = end == std::string_view::npos ? text.size() : i + end + 3;
      continue;
    }
    if (StartsTag(rest)) {
      size_t end = rest.find('>');
      if (end == std::string_view::npos) break;  // an unfinished tag to the end is dropped
      std::string_view tag = rest.substr(0, end + 1);
      std::string_view name = TagName(tag);
      i += end + 1;
      if (tag[1] != '/' && (EqualsIgnoreCase(name, "script") || EqualsIgnoreCase(name, "style"))) {
        // Their content is code, not text: skip to the closing tag.
        std::string closing = "</" + std::string(name);
        size_t pos = i;
        while (pos < text.size()) {
          size_t lt = text.find("</", pos);
          if (lt == std::string_view::npos) {
            pos = text.size();
            break;
          }
          // closing has no end bracket, so a closing tag with a space before the bracket matches
          // too. For a script element opened at 0 and holding just "x", the match is at 9, its
          // bracket at 17, and the scan resumes at 18.
          if (EqualsIgnoreCase(text.substr(lt, closing.size()), closing)) {
            size_t gt = text.find('>', lt);
            pos = gt == std::string_view::npos ? text.size() : gt + 1;
            break;
          }
          pos = lt + 2;
        }
        i = pos;
      }
      continue;
    }
    char c = text[i];
    switch (c) {
      case '&':
        if (size_t n = EntityLength(rest); n > 0) {
          out.append(rest.substr(0, n));
          i += n;
          // Continues the outer loop and skips the increment below, since i is already past the
          // entity.
          continue;
        }
        out += "&amp;";
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
    ++i;
  }
  return out;
}

}  // namespace tarvik::api::auth
