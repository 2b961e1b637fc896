/*
 * Reduces user-written HTML to a fixed set of elements in one pass from left to right. UGC copies
 * the text between tags through Text, drops comments and declarations, and has ReadTag parse each
 * remaining "<". A parsed tag is then rewritten from its name, dropped alone, or dropped with its
 * content. Nothing of the source tag is copied as it stood: WriteTag composes a new one, with a
 * checked href as the sole attribute taken over. What does not parse as a tag becomes escaped
 * text.
 */
#include "pkg/htmlsanitize/htmlsanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace tarvik::htmlsanitize {
namespace {

// Elements written out again. A name in neither list loses its tags but keeps its content, so
// "<font>x</font>" becomes "x".
constexpr std::array<std::string_view, 52> kKept{
    "a",      "abbr",  "b",   "bdi",   "bdo",   "blockquote", "br",      "caption", "cite", "code",   "col",   "colgroup",
    "dd",     "del",   "dfn", "div",   "dl",    "dt",         "em",      "h1",      "h2",   "h3",     "h4",    "h5",
    "h6",     "hr",    "i",   "ins",   "kbd",   "li",         "mark",    "ol",      "p",    "pre",    "q",     "s",
    "samp",   "small", "span", "strong", "sub", "sup",        "table",   "tbody",   "td",   "tfoot",  "th",    "thead",
    "tr",     "u",     "ul",  "var"};
// Elements whose content is dropped together with them.
constexpr std::array<std::string_view, 10> kSkipContent{"frameset", "iframe",  "noembed", "noframes", "noscript",
                                                        "nostyle",  "object",  "script",  "style",    "title"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Quotes are escaped too, since Text also writes the href value between double quotes.
void Escape(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
}

// The character an entity at the start of s stands for, with its length; only the entities
// that escaping itself writes, so an escaped text cleaned twice stays the same.
std::optional<std::pair<char, size_t>> Entity(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, char>, 8> kEntities{{{"&amp;", '&'},
                                                                              {"&lt;", '<'},
                                                                              {"&gt;", '>'},
                                                                              {"&quot;", '"'},
                                                                              {"&#34;", '"'},
                                                                              {"&#39;", '\''},
                                                                              {"&apos;", '\''},
                                                                              {"&#x27;", '\''}}};
  // No entry is a prefix of another, so the order does not affect the result. Matching is exact,
  // including case and the semicolon.
  for (const auto& [text, ch] : kEntities) {
    if (s.substr(0, text.size()) == text) return std::make_pair(ch, text.size());
  }
  return std::nullopt;
}

// Decodes once, then escapes everything. "&lt;" comes out unchanged, "&amp;lt;" does not collapse
// into "&lt;", and an entity not in the table has its ampersand escaped, so "&copy;" becomes
// "&amp;copy;".
void Text(std::string& out, std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (auto e = Entity(text.substr(i))) {
        plain += e->first;
        i += e->second;
        continue;
      }
    }
    plain += text[i++];
  }
  Escape(out, plain);
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& ch : r) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

// What is kept of a parsed tag. The name is in lower case; href holds the raw value with its
// entities not decoded, and is empty when the attribute is absent.
struct Tag {
  std::string name;
  bool closing = false;
  std::optional<std::string> href;
  size_t end = 0;  // position after '>'
};

// Hyphen and colon belong to the name, so "b-x" is looked up as a whole and is not taken for "b".
bool NameChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == ':'; }
bool Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

// A tag starting at s[i] == '<'; nothing when the text there is no complete tag.
std::optional<Tag> ReadTag(std::string_view s, size_t i) {
  Tag t;
  size_t p = i + 1;
  if (p < s.size() && s[p] == '/') {
    t.closing = true;
    ++p;
  }
  // A letter must follow, so "a < b" and "<3" are left as text.
  if (p >= s.size() || std::isalpha(static_cast<unsigned char>(s[p])) == 0) return std::nullopt;
  size_t start = p;
  while (p < s.size() && NameChar(s[p])) ++p;
  t.name = Lower(s.substr(start, p - start));
  while (p < s.size() && s[p] != '>') {
    // Slashes between attributes are skipped like blanks, which makes "<br/>" read as "br".
    if (Blank(s[p]) || s[p] == '/') {
      ++p;
      continue;
    }
    // Each round moves p forward: a stray "=" gives an empty name here and is then consumed as the
    // separator before a value.
    size_t a = p;
    while (p < s.size() && !Blank(s[p]) && s[p] != '=' && s[p] != '>' && s[p] != '/') ++p;
    std::string attr = Lower(s.substr(a, p - a));
    while (p < s.size() && Blank(s[p])) ++p;
    std::string value;
    if (p < s.size() && s[p] == '=') {
      ++p;
      while (p < s.size() && Blank(s[p])) ++p;
      if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
        // A ">" inside quotes does not end the tag. If the quote is never closed there is no
        // complete tag.
        char q = s[p++];
        size_t v = p;
        while (p < s.size() && s[p] != q) ++p;
        if (p >= s.size()) return std::nullopt;
        value = std::string(s.substr(v, p - v));
        ++p;
      } else {
        // Without quotes a slash is part of the value, as addresses need.
        size_t v = p;
        while (p < s.size() && !Blank(s[p]) && s[p] != '>') ++p;
        value = std::string(s.substr(v, p - v));
      }
    }
    // Other attributes are parsed just to get past them; when href is repeated, the last one
    // counts.
    if (attr == "href") t.href = value;
  }
  if (p >= s.size()) return std::nullopt;
  t.end = p + 1;
  return t;
}

// Links that cannot run script: a known scheme, or none (a relative address).
bool SafeHref(std::string_view href) {
  std::string h = Lower(href);
  size_t colon = h.find(':');
  size_t stop = h.find_first_of("/?#");
  // A colon behind "/", "?" or "#" belongs to the path or query, as in "/a:b", and the address is
  // relative. An empty href is refused.
  if (colon == std::string::npos || (stop != std::string::npos && stop < colon)) return !h.empty();
  std::string_view scheme = std::string_view(h).substr(0, colon);
  // The whole text before the colon must match, so a blank or control character in front of or
  // inside the scheme makes the link fail.
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void WriteTag(std::string& out, const Tag& t) {
  out += t.closing ? "</" : "<";
  out += t.name;
  // A link whose address is refused is still written, as a bare "<a>", so its closing tag keeps a
  // partner.
  if (!t.closing && t.name == "a" && t.href && SafeHref(*t.href)) {
    out += " href=\"";
    // SafeHref judged the value before decoding. None of the entities Text decodes yields a colon,
    // and others have their ampersand escaped: "&#58;" is written as "&amp;#58;" and cannot form a
    // scheme later.
    Text(out, *t.href);
    out += "\" rel=\"nofollow\"";
  }
  out += '>';
}

// Position after the closing tag of name (or the end of s).
size_t SkipContent(std::string_view s, size_t from, const std::string& name) {
  // Ends at the first closing tag of that name, without counting nested ones. With no such tag,
  // the rest of the input is dropped.
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    auto t = ReadTag(s, i);
    if (t && t->closing && t->name == name) return t->end;
  }
  return s.size();
}

}  // namespace

std::string UGC(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      Text(out, s.substr(i));
      break;
    }
    Text(out, s.substr(i, lt - i));
    // Must be tested before the shorter "<!" below, which would end a comment at its first ">" and
    // let the remainder through as text.
    if (s.substr(lt, 4) == "<!--") {
      size_t end = s.find("-->", lt + 4);
      // An unfinished comment or declaration swallows everything up to the end of the input.
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    if (s.substr(lt, 2) == "<!" || s.substr(lt, 2) == "<?") {
      size_t end = s.find('>', lt);
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    auto tag = ReadTag(s, lt);
    if (!tag) {
      // Just the "<" is written; reading goes on right behind it, so a real tag later in the same
      // stretch is still recognised.
      Escape(out, "<");
      i = lt + 1;
      continue;
    }
    i = tag->end;
    // A lone closing tag of such an element has no content to skip; it is in neither branch and
    // simply disappears.
    if (!tag->closing && In(kSkipContent, tag->name)) {
      i = SkipContent(s, i, tag->name);
    } else if (In(kKept, tag->name)) {
      WriteTag(out, *tag);
    }
  }
  return out;
}

}  // namespace tarvik::htmlsanitize
