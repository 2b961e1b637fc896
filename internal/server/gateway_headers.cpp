/*
 * Edits and copies header lists, and encodes paths and values for sending. Header names are
 * compared ignoring case through SameName and HasPrefix. Several entries may share one name, so
 * removals take them all, while HeaderValue returns the first. What is left keeps its order.
 */
#include "internal/server/gateway_headers.h"

#include <strings.h>

#include <algorithm>

namespace tarvik::server {
namespace {

// Sizes are compared first, as a string_view need not end in NUL and strncasecmp must stay within
// both.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool IsTokenByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kHopHeaders[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate",
                                            "Proxy-Authorization", "Te", "Trailer", "Transfer-Encoding", "Upgrade"};

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(c); })) return std::string(name);
  std::string out(name);
  bool upper = true;
  // A letter's case depends on the byte before it: "x-USER-id" becomes "X-User-Id".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::vector<httpserver::Header> CloneHeader(const std::vector<httpserver::Header>& headers,
                                            const std::vector<std::string_view>& excluded) {
  std::vector<httpserver::Header> out;
  out.reserve(headers.size());
  for (const auto& [k, v] : headers) {
    if (std::any_of(excluded.begin(), excluded.end(), [&](std::string_view e) { return SameName(k, e); })) continue;
    out.emplace_back(CanonicalHeaderKey(k), v);
  }
  return out;
}

void RemoveHeaders(std::vector<httpserver::Header>& headers, std::string_view name, bool prefix) {
  std::erase_if(headers, [&](const httpserver::Header& h) { return prefix ? HasPrefix(h.first, name) : SameName(h.first, name); });
}

void RemoveUnderscoreSpellings(std::vector<httpserver::Header>& headers) {
  // Names without an underscore are left alone, so the gateway's own dashed headers survive;
  // "X_Tarvik-User_Id" is compared as "X-Tarvik-User-Id" and goes.
  std::erase_if(headers, [](const httpserver::Header& h) {
    if (h.first.find('_') == std::string::npos) return false;
    std::string dashed = h.first;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    return HasPrefix(dashed, "X-Tarvik-User-") || SameName(dashed, "X-Tarvik-Timestamp") ||
           SameName(dashed, "X-Tarvik-Signature");
  });
}

void SetHeaderValue(std::vector<httpserver::Header>& headers, std::string_view name, std::string value) {
  // Drops all earlier values, so exactly one remains. name must not point into headers, since the
  // removal would leave it dangling.
  RemoveHeaders(headers, name);
  headers.emplace_back(std::string(name), std::move(value));
}

std::string HeaderValue(const std::vector<httpserver::Header>& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

void RemoveHopHeaders(std::vector<httpserver::Header>& headers) {
  // The names are copied before anything is removed, because "Connection" is itself a hop header
  // and views into its value would dangle. With "close, X-Trace" a header "X-Trace" goes too.
  std::vector<std::string> named;
  for (const auto& [k, v] : headers) {
    if (!SameName(k, "Connection")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view token = Trim(rest.substr(0, comma));
      if (!token.empty()) named.emplace_back(token);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  for (const auto& n : named) RemoveHeaders(headers, n);
  for (auto n : kHopHeaders) RemoveHeaders(headers, n);
}

void RemoveCookies(std::vector<httpserver::Header>& headers, const std::vector<std::string_view>& drop) {
  for (auto& [k, v] : headers) {
    if (!SameName(k, "Cookie")) continue;
    std::string kept;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      if (pair.empty()) continue;
      // A pair without "=" counts as a name in full. Case matters in this comparison, unlike for
      // header names.
      std::string_view name = Trim(pair.substr(0, pair.find('=')));
      if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
      if (!kept.empty()) kept += "; ";
      kept += pair;
    }
    // Assigned only after the loop, since rest and pair are views into v.
    v = std::move(kept);
  }
  std::erase_if(headers, [](const httpserver::Header& h) { return SameName(h.first, "Cookie") && h.second.empty(); });
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-._~$&+,/:;=@";
  std::string out;
  out.reserve(path.size());
  // unsigned char keeps the index into kHex below 16 for bytes from 0x80 up. A "%" is escaped as
  // well: "a%20" would become "a%2520", so path must already be decoded.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kKept.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string HeaderSafe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Read as signed, UTF-8 bytes would be negative and be dropped as below 0x20. Tab is removed
  // too.
  for (unsigned char c : value) {
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace tarvik::server
