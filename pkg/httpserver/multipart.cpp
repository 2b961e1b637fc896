#include "pkg/httpserver/multipart.h"

#include <algorithm>
#include <cctype>

namespace tarvik::httpserver {
namespace {

using global::Error;

// A body of more parts or header lines than this is refused: a form is a few values and files,
// and each part costs memory of its own however small its content is.
constexpr size_t kMaxParts = 1000;
constexpr size_t kMaxHeaderLines = 10000;

bool IsTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}
bool IsLWSP(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (IsLWSP(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (IsLWSP(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}
std::string_view SkipLWSP(std::string_view s) {
  while (!s.empty() && IsLWSP(s.front())) s.remove_prefix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A token or a quoted string at the start of s; s moves past it. nullopt when there is neither.
// Inside quotes a backslash escapes only a special character: a file path that a browser sent
// unescaped ("C:\dir\a.txt") keeps its backslashes.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    size_t n = 0;
    while (n < s.size() && IsTokenChar(s[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string token(s.substr(0, n));
    s.remove_prefix(n);
    return token;
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      out += s[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}

// The last "/" segment of a sent file name, as a path's base name: trailing slashes dropped.
std::string BaseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

// After a delimiter's text at i: a line end, blanks, "--" or the end of the text.
bool DelimiterFollowsAt(std::string_view text, size_t i) {
  if (i >= text.size()) return true;
  const char c = text[i];
  if (IsLWSP(c) || c == '\r' || c == '\n') return true;
  return c == '-' && (i + 1 >= text.size() || text[i + 1] == '-');
}

// The rest of a delimiter line after its text (blanks and a line end of the body's kind): true
// for the closing one, false for one before a part; an error for anything else.
global::Expected<bool> DelimiterRest(std::string_view rest, std::string_view nl) {
  const bool closing = rest.substr(0, 2) == "--";
  if (closing) rest.remove_prefix(2);
  rest = SkipLWSP(rest);
  if (closing && (rest.empty() || rest == nl || rest == "\n")) return true;
  if (!closing && rest == nl) return false;
  return Error("multipart: unexpected line after a boundary");
}

// One line of the body from pos, its line end included; empty at the end of the body.
std::string_view LineAt(std::string_view body, size_t pos) {
  if (pos >= body.size()) return {};
  const size_t end = body.find('\n', pos);
  return body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos + 1);
}

// One header line of a part (its line end removed) into name and value; an error for a line that
// is not one.
global::Expected<std::pair<std::string_view, std::string_view>> HeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || IsLWSP(line.front()))
    return Error("malformed MIME header line: " + std::string(line));
  return std::pair{TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1))};
}

// Name and file name from Content-Disposition; a disposition that does not parse gives neither.
template <class Part>
void Describe(Part& part) {
  auto disposition = ParseHeaderValue(part.Header("Content-Disposition"));
  if (!disposition) return;
  if (disposition->value == "form-data") {
    if (const auto* name = disposition->Param("name")) part.name = *name;
  }
  if (const auto* file = disposition->Param("filename"); file && !file->empty()) part.filename = BaseName(*file);
}

template <class Headers>
std::string_view FindHeader(const Headers& headers, std::string_view key) {
  for (const auto& [k, v] : headers)
    if (SameName(k, key)) return v;
  return {};
}

class Parser {
public:
  Parser(std::string_view body, std::string_view boundary)
      : body_(body), dash_("--" + std::string(boundary)) {}

  global::Expected<MultipartForm> Run() {
    MultipartForm form;
    auto first = FirstDelimiter();
    if (!first) return first.error();
    if (*first) return form;  // only the closing delimiter
    for (;;) {
      if (form.parts.size() == kMaxParts) return Error("multipart: message too large");
      MultipartPart part;
      if (auto st = ReadHeaders(part); !st) return st.error();
      // The content runs to the next line end followed by a delimiter.
      const std::string delimiter = nl_ + dash_;
      size_t at = pos_;
      size_t found = std::string_view::npos;
      while ((at = body_.find(delimiter, at)) != std::string_view::npos) {
        if (DelimiterFollows(at + delimiter.size())) {
          found = at;
          break;
        }
        ++at;
      }
      if (found == std::string_view::npos) return Error("multipart: NextPart: unexpected EOF");
      part.content = body_.substr(pos_, found - pos_);
      Describe(part);
      form.parts.push_back(std::move(part));
      pos_ = found + delimiter.size();
      auto closing = DelimiterEnd();
      if (!closing) return closing.error();
      if (*closing) return form;
    }
  }

private:
  bool DelimiterFollows(size_t i) const { return DelimiterFollowsAt(body_, i); }

  // The rest of a delimiter line at pos_: true for the closing one ("--", then blanks and the
  // end of the line or body), false for one before a part; pos_ moves to the next line.
  global::Expected<bool> DelimiterEnd() {
    std::string_view rest = LineAt(body_, pos_);
    pos_ += rest.size();
    return DelimiterRest(rest, nl_);
  }

  // Skips the preamble to the first delimiter line, whose line end sets the body's. True when it
  // is the closing delimiter.
  global::Expected<bool> FirstDelimiter() {
    for (size_t at = 0; at < body_.size();) {
      std::string_view line = LineAt(body_, at);
      at += line.size();
      if (line.substr(0, dash_.size()) != dash_) continue;
      std::string_view rest = line.substr(dash_.size());
      if (rest.substr(0, 2) == "--") {
        rest = SkipLWSP(rest.substr(2));
        if (rest.empty() || rest == "\r\n" || rest == "\n") return true;
        continue;
      }
      rest = SkipLWSP(rest);
      if (rest == "\r\n" || rest == "\n") {
        nl_ = std::string(rest);
        pos_ = at;
        return false;
      }
    }
    return Error("multipart: NextPart: EOF");
  }

  global::Status ReadHeaders(MultipartPart& part) {
    for (;;) {
      std::string_view line = LineAt(body_, pos_);
      if (line.empty() || line.back() != '\n') return Error("multipart: the headers of a part do not end");
      pos_ += line.size();
      line = line.substr(0, line.size() - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) return global::Status::Ok();
      if (++headerLines_ > kMaxHeaderLines) return Error("multipart: message too large");
      auto header = HeaderLine(line);
      if (!header) return header.error();
      part.headers.push_back(*header);
    }
  }

  std::string_view body_;
  std::string dash_;
  std::string nl_ = "\r\n";
  size_t pos_ = 0;
  size_t headerLines_ = 0;
};

}  // namespace

const std::string* HeaderValue::Param(std::string_view key) const {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

global::Expected<HeaderValue> ParseHeaderValue(std::string_view header) {
  HeaderValue out;
  const size_t semi = header.find(';');
  out.value = Lower(TrimSpace(header.substr(0, semi)));
  if (out.value.empty()) return Error("mime: no media type");
  for (char c : out.value)
    if (!IsTokenChar(c) && c != '/') return Error("mime: expected token after slash");
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi);
  for (;;) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return Error("mime: invalid media parameter");
    rest = TrimSpace(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";"
    size_t n = 0;
    while (n < rest.size() && IsTokenChar(rest[n])) ++n;
    if (n == 0 || n >= rest.size() || rest[n] != '=') return Error("mime: invalid media parameter");
    std::string key = Lower(rest.substr(0, n));
    rest.remove_prefix(n + 1);
    auto value = ConsumeValue(rest);
    if (!value) return Error("mime: invalid media parameter");
    if (out.Param(key)) return Error("mime: duplicate parameter name");
    out.params.emplace_back(std::move(key), std::move(*value));
  }
  return out;
}

std::string_view MultipartPart::Header(std::string_view key) const { return FindHeader(headers, key); }
std::string_view StreamedPartHead::Header(std::string_view key) const { return FindHeader(headers, key); }

std::optional<std::string_view> MultipartForm::Value(std::string_view name) const {
  if (name.empty()) return std::nullopt;  // a part without a name belongs to no field
  for (const auto& p : parts)
    if (!p.filename && p.name == name) return p.content;
  return std::nullopt;
}

std::vector<const MultipartPart*> MultipartForm::Files(std::string_view name) const {
  std::vector<const MultipartPart*> out;
  if (name.empty()) return out;
  for (const auto& p : parts)
    if (p.filename && p.name == name) out.push_back(&p);
  return out;
}

global::Expected<std::string> MultipartBoundary(std::string_view contentType) {
  auto type = ParseHeaderValue(contentType);
  if (!type || type->value != "multipart/form-data") return Error("request Content-Type isn't multipart/form-data");
  const auto* boundary = type->Param("boundary");
  if (!boundary || boundary->empty()) return Error("no multipart boundary param in Content-Type");
  return *boundary;
}

global::Expected<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return Error("no multipart boundary param in Content-Type");
  return Parser(body, boundary).Run();
}

global::Expected<MultipartForm> ParseMultipartForm(std::string_view contentType, std::string_view body) {
  auto boundary = MultipartBoundary(contentType);
  if (!boundary) return boundary.error();
  return ParseMultipart(body, *boundary);
}

}  // namespace tarvik::httpserver

namespace tarvik::httpserver {
namespace {

// A part's head (its header lines) larger than this is refused: it is held whole.
constexpr size_t kMaxStreamedHead = 64 * 1024;

}  // namespace

MultipartReader::MultipartReader(std::string_view boundary, MultipartEvents& events)
    : events_(events), dash_("--" + std::string(boundary)) {}

global::Status MultipartReader::Feed(std::string_view data) {
  if (state_ == State::Done) return global::Status::Ok();
  pending_.append(data);
  for (bool progressed = true; progressed && state_ != State::Done;) {
    progressed = false;
    if (auto st = Step(false, progressed); !st) return st;
  }
  pending_.erase(0, pos_);
  pos_ = 0;
  if (state_ == State::Done) pending_.clear();
  if (pending_.size() > kMaxStreamedHead + dash_.size() + 4) return Error("multipart: message too large");
  return global::Status::Ok();
}

global::Status MultipartReader::Finish() {
  for (bool progressed = true; progressed && state_ != State::Done;) {
    progressed = false;
    if (auto st = Step(true, progressed); !st) return st;
  }
  if (state_ == State::Done) return global::Status::Ok();
  return Error(state_ == State::Preamble ? "multipart: NextPart: EOF" : "multipart: NextPart: unexpected EOF");
}

global::Status MultipartReader::Step(bool atEnd, bool& progressed) {
  switch (state_) {
    case State::Preamble: return Preamble(atEnd, progressed);
    case State::Headers: return Headers(atEnd, progressed);
    case State::Content: return Content(atEnd, progressed);
    case State::DelimiterEnd: return DelimiterEnd(atEnd, progressed);
    case State::Done: break;
  }
  return global::Status::Ok();
}

std::optional<std::string_view> MultipartReader::NextLine(bool atEnd) const {
  std::string_view rest = std::string_view(pending_).substr(pos_);
  const size_t end = rest.find('\n');
  if (end != std::string_view::npos) return rest.substr(0, end + 1);
  if (atEnd && !rest.empty()) return rest;
  return std::nullopt;
}

global::Status MultipartReader::Preamble(bool atEnd, bool& progressed) {
  auto line = NextLine(atEnd);
  if (!line) {
    // A preamble line without an end yet: only its start can still turn out a delimiter.
    if (pending_.size() - pos_ > kMaxStreamedHead) pos_ = pending_.size() - dash_.size();
    return global::Status::Ok();
  }
  pos_ += line->size();
  progressed = true;
  if (line->substr(0, dash_.size()) != dash_) return global::Status::Ok();
  std::string_view rest = line->substr(dash_.size());
  if (rest.substr(0, 2) == "--") {
    rest = SkipLWSP(rest.substr(2));
    if (rest.empty() || rest == "\r\n" || rest == "\n") state_ = State::Done;
    return global::Status::Ok();
  }
  rest = SkipLWSP(rest);
  if (rest == "\r\n" || rest == "\n") {
    nl_ = std::string(rest);
    state_ = State::Headers;
  }
  return global::Status::Ok();
}

global::Status MultipartReader::Headers(bool atEnd, bool& progressed) {
  auto line = NextLine(atEnd);
  if (!line) return global::Status::Ok();
  if (line->back() != '\n') return Error("multipart: the headers of a part do not end");
  pos_ += line->size();
  progressed = true;
  headBytes_ += line->size();
  if (headBytes_ > kMaxStreamedHead) return Error("multipart: message too large");
  std::string_view text = line->substr(0, line->size() - 1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty()) {
    if (parts_++ == kMaxParts) return Error("multipart: message too large");
    Describe(head_);
    auto st = events_.PartBegin(std::move(head_));
    head_ = {};
    headBytes_ = 0;
    state_ = State::Content;
    return st;
  }
  if (++headerLines_ > kMaxHeaderLines) return Error("multipart: message too large");
  auto header = HeaderLine(text);
  if (!header) return header.error();
  head_.headers.emplace_back(std::string(header->first), std::string(header->second));
  return global::Status::Ok();
}

global::Status MultipartReader::Content(bool atEnd, bool& progressed) {
  const std::string delimiter = nl_ + dash_;
  std::string_view rest = std::string_view(pending_).substr(pos_);
  bool cut = false;  // rest ends before a delimiter still undecided
  for (size_t at = 0; (at = rest.find(delimiter, at)) != std::string_view::npos; ++at) {
    const size_t after = at + delimiter.size();
    // Two bytes past the delimiter decide it, or the body's end.
    if (!atEnd && after + 2 > rest.size()) {
      rest = rest.substr(0, at);
      cut = true;
      break;
    }
    if (!DelimiterFollowsAt(rest, after)) continue;
    if (at > 0) {
      if (auto st = events_.PartData(rest.substr(0, at)); !st) return st;
    }
    pos_ += after;
    progressed = true;
    state_ = State::DelimiterEnd;
    return events_.PartEnd();
  }
  if (atEnd) return Error("multipart: NextPart: unexpected EOF");
  // What cannot be the start of a delimiter goes out now.
  const size_t safe = cut ? rest.size() : rest.size() - std::min(rest.size(), delimiter.size() - 1);
  if (safe == 0) return global::Status::Ok();
  auto st = events_.PartData(rest.substr(0, safe));
  pos_ += safe;
  return st;
}

global::Status MultipartReader::DelimiterEnd(bool atEnd, bool& progressed) {
  auto line = NextLine(atEnd);
  if (!line) {
    if (atEnd) {  // the closing delimiter at the very end of the body
      auto closing = DelimiterRest({}, nl_);
      if (!closing) return closing.error();
    }
    return global::Status::Ok();
  }
  pos_ += line->size();
  progressed = true;
  auto closing = DelimiterRest(*line, nl_);
  if (!closing) return closing.error();
  state_ = *closing ? State::Done : State::Headers;
  return global::Status::Ok();
}

}  // namespace tarvik::httpserver
