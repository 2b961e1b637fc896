#include "internal/server/postman/mailbox.h"

namespace tarvik::postman {
namespace {

bool NonAscii(char ch) { return static_cast<unsigned char>(ch) >= 0x80; }
bool Alnum(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); }

bool Atext(char ch) {
  return Alnum(ch) || NonAscii(ch) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
}

// Dot-string: atoms of atext joined by single dots.
bool DotString(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i - 1] == '.') return false;
    } else if (!Atext(s[i])) {
      return false;
    }
  }
  return true;
}

// Quoted-string: printable ASCII (a blank included) between double quotes; a backslash quotes
// the next printable character.
bool QuotedString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '\\') {
      if (i + 2 >= s.size()) return false;  // the closing quote cannot be quoted away
      const char next = s[++i];
      if ((next < 32 || next > 126) && !NonAscii(next)) return false;
    } else if (ch == '"' || ((ch < 32 || ch > 126) && !NonAscii(ch))) {
      return false;
    }
  }
  return true;
}

bool Label(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (char ch : s)
    if (!Alnum(ch) && !NonAscii(ch) && ch != '-') return false;
  return true;
}

bool Domain(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    // Address literal: printable ASCII other than brackets and backslash ("[192.0.2.1]",
    // "[IPv6:2001:db8::1]").
    if (s.size() == 2) return false;
    for (char ch : s.substr(1, s.size() - 2))
      if (ch < 33 || ch > 126 || ch == '[' || ch == ']' || ch == '\\') return false;
    return true;
  }
  while (true) {
    const size_t dot = s.find('.');
    if (!Label(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

bool IsMailbox(std::string_view address) {
  // The local part may hold "@" only inside quotes, so the domain begins after the last one.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  return (DotString(local) || QuotedString(local)) && Domain(address.substr(at + 1));
}

}  // namespace tarvik::postman
