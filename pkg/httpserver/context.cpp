/*
 * Holds one request together with the answer being built for it. BindRoute attaches the matched
 * handler chain and Next walks it; handlers read the request through the lookup methods and fill
 * answer_ through Data, WriteStatus, Stream or Upgrade. Nothing is sent from here: streams and
 * upgrades are only stored as functions to be run later. Answer headers set through SetHeader and
 * AddHeader pass Writable, so one with a line break is dropped and logged while the rest of the
 * answer stands.
 */
#include "pkg/httpserver/context.h"

#include <spdlog/spdlog.h>
#include <strings.h>

#include "pkg/httpserver/url.h"

namespace tarvik::httpserver {
namespace {

// The sizes are compared first because strncasecmp looks at a.size() characters only: "Host" would
// otherwise equal "Hostname".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A CR or LF in a header would end its line on the wire and start one of the sender's choosing
// (NUL cuts it short in many readers). Values reach headers from the database and from requests,
// so such a header is refused whole and logged: rewriting it would send a value nobody meant.
bool Writable(std::string_view name, std::string_view value) {
  // The length is given because the constructor from a plain literal would stop at the NUL and
  // leave it out of the set.
  constexpr std::string_view kLineBreaking("\r\n\0", 3);
  const bool bad_name = name.empty() || name.find_first_of(kLineBreaking) != std::string_view::npos ||
                        name.find(':') != std::string_view::npos;
  if (!bad_name && value.find_first_of(kLineBreaking) == std::string_view::npos) return true;
  // Only the first 200 bytes of the value are logged, with the forbidden characters spelled out so
  // they cannot break the log line.
  std::string shown;
  for (char ch : value.substr(0, 200)) {
    if (ch == '\r') shown += "\\r";
    else if (ch == '\n') shown += "\\n";
    else if (ch == '\0') shown += "\\0";
    else shown += ch;
  }
  // Cookie values can be session secrets, so they stay out of the log.
  if (SameName(name, "Set-Cookie")) shown = "<withheld>";
  spdlog::warn("http: the header \"{}\" is left out: a line break or NUL in \"{}\"", name, shown);
  return false;
}

}  // namespace

// For "/a?x=1" this is "/a"; without a '?' find gives npos and substr keeps the whole target. The
// view is valid only while target is unchanged.
std::string_view Request::RawPath() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view Request::RawQuery() const {
  std::string_view t = target;
  size_t q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

// A max_age of 3600 gives "Max-Age=3600", -1 gives "Max-Age=0", which makes the browser delete the
// cookie, and 0 writes no attribute at all.
std::string FormatSetCookie(const httpserver::Cookie& c) {
  std::string out = c.name + "=" + c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (!c.domain.empty()) out += "; Domain=" + c.domain;
  if (c.max_age > 0) out += "; Max-Age=" + std::to_string(c.max_age);
  if (c.max_age < 0) out += "; Max-Age=0";
  if (c.http_only) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  if (!c.same_site.empty()) out += "; SameSite=" + c.same_site;
  return out;
}

Context::Context(Request request, std::stop_token stop) : req_(std::move(request)), stop_(std::move(stop)) {
  client_ip_ = req_.remote_ip;
  // A path that cannot be decoded is kept as it was sent.
  path_ = PercentDecode(req_.RawPath()).value_or(std::string(req_.RawPath()));
}

std::string Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// Parses on the first query lookup and keeps the result in the mutable query_, so requests whose
// query nobody reads cost nothing.
void Context::ParseQuery() const {
  if (!query_) query_ = ParseQueryString(req_.RawQuery());
}

// The first of several equal names wins. nullopt means the name is absent, while Query turns that
// into an empty string.
std::optional<std::string> Context::QueryValue(std::string_view name) const {
  ParseQuery();
  for (const auto& [k, v] : *query_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::string Context::Query(std::string_view name) const { return QueryValue(name).value_or(std::string{}); }

std::vector<std::string> Context::QueryAll(std::string_view name) const {
  ParseQuery();
  std::vector<std::string> out;
  for (const auto& [k, v] : *query_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

std::string Context::Header(std::string_view name) const {
  for (const auto& [k, v] : req_.headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

// Removes every header of that name first, so exactly one is left. The name must not be a view
// into the request's own headers, as they are erased before it is copied.
void Context::SetRequestHeader(std::string_view name, std::string value) {
  RemoveRequestHeader(name);
  req_.headers.emplace_back(std::string(name), std::move(value));
}

void Context::RemoveRequestHeader(std::string_view name) {
  // The type is qualified because inside the class Header names the member function.
  std::erase_if(req_.headers, [&](const httpserver::Header& h) { return SameName(h.first, name); });
}

std::optional<std::string> Context::Cookie(std::string_view name) const {
  for (const auto& [k, v] : req_.headers) {
    if (!SameName(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = Trim(rest.substr(0, semi));
      // After the last pair rest becomes empty, which ends the loop.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || Trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = Trim(pair.substr(eq + 1));
      // One pair of enclosing quotes is cut off. The size test keeps a single quote character from
      // counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A handler may call Next to run the rest of the chain inside itself. With three handlers, if the
// first does so, the inner loop runs 1 and 2 and leaves index_ at 3; the outer loop steps to 4 and
// stops, so none runs twice. A handler that just returns does not stop the chain; only Abort does,
// and it takes effect before the next handler.
void Context::Next() {
  if (!chain_) return;
  ++index_;
  while (!aborted_ && index_ < chain_->size()) {
    (*chain_)[index_].fn(*this);
    ++index_;
  }
}

// The pointer leads into the map and its value is replaced when the same key is set again.
const std::any* Context::Get(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

// The old header goes before the new value is checked, so a refused value leaves no header of that
// name.
void Context::SetHeader(std::string_view name, std::string value) {
  std::erase_if(answer_.headers, [&](const httpserver::Header& h) { return SameName(h.first, name); });
  if (Writable(name, value)) answer_.headers.emplace_back(std::string(name), std::move(value));
}

void Context::AddHeader(std::string_view name, std::string value) {
  if (Writable(name, value)) answer_.headers.emplace_back(std::string(name), std::move(value));
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  answer_.status = status;
  answer_.written = true;
  if (!content_type.empty()) SetHeader("Content-Type", std::string(content_type));
  answer_.body = std::move(body);
}

void Context::WriteStatus(int status) {
  answer_.status = status;
  answer_.written = true;
  answer_.body.clear();
}

// The writer runs after the handler has returned and must own whatever it uses.
void Context::Stream(int status, std::string_view content_type, BodyWriter writer) {
  answer_.status = status;
  answer_.written = true;
  if (!content_type.empty()) SetHeader("Content-Type", std::string(content_type));
  answer_.body.clear();
  answer_.stream = std::move(writer);
  answer_.stream_length = -1;
}

void Context::StreamSized(int status, std::string_view content_type, int64_t length, BodyWriter writer) {
  Stream(status, content_type, std::move(writer));
  // Must follow Stream, which resets the length to -1. A negative length becomes 0, as below 0
  // would mean a chunked body.
  answer_.stream_length = length < 0 ? 0 : length;
}

void Context::Upgrade(UpgradeHandler handler) {
  answer_.written = true;
  answer_.upgrade = std::move(handler);
}

void Context::WriteAnswer(int status, std::string_view content_type, std::string body) {
  Data(status, content_type, std::move(body));
}

void Context::BindRoute(const Chain* chain, std::string full_path, std::vector<std::pair<std::string, std::string>> params) {
  chain_ = chain;
  // The first increment in Next wraps this around to 0, the first handler.
  index_ = static_cast<size_t>(-1);
  full_path_ = std::move(full_path);
  params_ = std::move(params);
}

}  // namespace tarvik::httpserver
