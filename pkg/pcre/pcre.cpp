#include "pkg/pcre/pcre.h"

#include <pcre.h>

#include <climits>
#include <vector>

#include "pkg/fiber/blocking.h"

namespace tarvik::pcre {
namespace {

using global::Error;

// The error of a negative pcre_exec result other than "no match".
Error ExecError(int rc) {
  switch (rc) {
    case PCRE_ERROR_MATCHLIMIT: return Error("pcre: match limit reached");
    case PCRE_ERROR_RECURSIONLIMIT: return Error("pcre: recursion limit reached");
    case PCRE_ERROR_NOMEMORY: return Error("pcre: out of memory");
    default: return Error("pcre: match error " + std::to_string(rc));
  }
}

int InfoInt(const ::pcre* code, int what) {
  int v = 0;
  return pcre_fullinfo(code, nullptr, what, &v) == 0 ? v : 0;
}

}  // namespace

void Pattern::Free::operator()(real_pcre* p) const { pcre_free(p); }

std::string Match::Named(std::string_view name) const {
  auto it = named_.find(name);
  return it == named_.end() ? std::string() : it->second;
}

global::Expected<Pattern> Pattern::Compile(std::string_view pattern) {
  // The library reads the pattern up to its first NUL: one inside would cut it silently.
  if (pattern.find('\0') != std::string_view::npos) return Error("pcre: the pattern holds a NUL byte");
  const std::string text(pattern);
  return fiber::RunBlocking([&]() -> global::Expected<Pattern> {
    const char* message = nullptr;
    int offset = 0;
    ::pcre* code = pcre_compile(text.c_str(), PCRE_MULTILINE, &message, &offset, nullptr);
    if (!code) return Error("pcre: " + std::string(message ? message : "compile error") + " at offset " + std::to_string(offset));
    return Pattern(code);
  });
}

global::Expected<std::optional<Match>> Pattern::Exec(std::string_view subject) const {
  if (subject.size() > size_t(INT_MAX)) return Error("pcre: the subject is too long");
  return fiber::RunBlocking([&]() -> global::Expected<std::optional<Match>> {
    const ::pcre* code = code_.get();
    pcre_extra limits{};
    limits.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    limits.match_limit = kMatchLimit;
    limits.match_limit_recursion = kRecursionLimit;
    std::vector<int> ovector(size_t(InfoInt(code, PCRE_INFO_CAPTURECOUNT) + 1) * 3);
    const int rc = pcre_exec(code, &limits, subject.data(), int(subject.size()), 0, 0, ovector.data(), int(ovector.size()));
    if (rc == PCRE_ERROR_NOMATCH) return std::optional<Match>();
    if (rc < 0) return ExecError(rc);
    // The name table: entries of a fixed size, each the group's number in two bytes, high
    // first, then its NUL-terminated name.
    Match m;
    const int count = InfoInt(code, PCRE_INFO_NAMECOUNT);
    const int entry = InfoInt(code, PCRE_INFO_NAMEENTRYSIZE);
    const unsigned char* table = nullptr;
    if (count > 0 && pcre_fullinfo(code, nullptr, PCRE_INFO_NAMETABLE, &table) == 0 && table) {
      for (int i = 0; i < count; ++i) {
        const unsigned char* e = table + size_t(i) * size_t(entry);
        const int group = e[0] << 8 | e[1];
        const char* name = reinterpret_cast<const char*>(e + 2);
        std::string value;
        // A group past rc - 1 or with a negative start took no part in the match.
        if (group < rc && ovector[size_t(group) * 2] >= 0) {
          const int begin = ovector[size_t(group) * 2], end = ovector[size_t(group) * 2 + 1];
          value.assign(subject.data() + begin, size_t(end - begin));
        }
        // Under (?J) a name may stand for several groups: the first that took part counts.
        auto [it, added] = m.named_.try_emplace(name, value);
        if (!added && it->second.empty()) it->second = std::move(value);
      }
    }
    return std::optional<Match>(std::move(m));
  });
}

}  // namespace tarvik::pcre
