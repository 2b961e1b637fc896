#include "pkg/settings/model.h"

namespace tarvik::settings {

// A value of the keyword/value connection format: quoted when empty or holding a blank, a single
// quote or a backslash; quote and backslash escaped by a backslash.
void AppendConnValue(std::string& out, std::string_view v) {
  bool quote = v.empty() || v.find_first_of(" \t\n\r\f\v'\\") != std::string_view::npos;
  if (!quote) {
    out += v;
    return;
  }
  out.push_back('\'');
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

std::string Database::ConnectionString() const {
  std::string out = "host=";
  AppendConnValue(out, Host);
  out += " port=" + std::to_string(Port);
  out += " dbname=";
  AppendConnValue(out, Base);
  out += " user=";
  AppendConnValue(out, User);
  out += " password=";
  AppendConnValue(out, Password);
  if (TLS.Enabled) out += " sslmode=verify-full";
  return out;
}

}  // namespace tarvik::settings
