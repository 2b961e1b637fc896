#include "pkg/pcre/pcre.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pkg/fiber/blocking.h"

namespace tarvik::pcre {
namespace {

using global::Error;

std::string Message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf), size_t(n));
}

// The error of a negative pcre2_match result other than "no match".
Error ExecError(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT: return Error("pcre: match limit reached");
    case PCRE2_ERROR_HEAPLIMIT: return Error("pcre: heap limit reached");
    case PCRE2_ERROR_DEPTHLIMIT: return Error("pcre: depth limit reached");
    case PCRE2_ERROR_NOMEMORY: return Error("pcre: out of memory");
    default: return Error("pcre: match error " + std::to_string(rc) + ": " + Message(rc));
  }
}

uint32_t InfoU32(const pcre2_code* code, uint32_t what) {
  uint32_t v = 0;
  return pcre2_pattern_info(code, what, &v) == 0 ? v : 0;
}

// PCRE2 counts its match limit afresh at every start of match, so a pattern that backtracks over
// the rest of the subject from each of its positions ((a|b)*c against "abab... c") stays under it
// while the work grows with the square of the subject. Every step is counted here instead, over
// all starts together: the callout runs before each item of the pattern (PCRE2_AUTO_CALLOUT).
int CountStep(pcre2_callout_block*, void* data) {
  auto* left = static_cast<uint64_t*>(data);
  if (*left == 0) return PCRE2_ERROR_MATCHLIMIT;
  --*left;
  return 0;
}

template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using MatchContext = std::unique_ptr<pcre2_match_context, Freer<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, Freer<pcre2_match_data, pcre2_match_data_free>>;

}  // namespace

void Pattern::Free::operator()(pcre2_real_code_8* p) const { pcre2_code_free(p); }

std::string Match::Named(std::string_view name) const {
  auto it = named_.find(name);
  return it == named_.end() ? std::string() : it->second;
}

global::Expected<Pattern> Pattern::Compile(std::string_view pattern) {
  // A NUL inside is refused as the zero-terminated patterns of the scanner's configuration
  // always were: the text after it was never part of the pattern.
  if (pattern.find('\0') != std::string_view::npos) return Error("pcre: the pattern holds a NUL byte");
  return fiber::RunBlocking([&]() -> global::Expected<Pattern> {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_MULTILINE | PCRE2_AUTO_CALLOUT, &code, &offset, nullptr);
    if (!compiled) return Error("pcre: " + Message(code) + " at offset " + std::to_string(offset));
    return Pattern(compiled);
  });
}

global::Expected<std::optional<Match>> Pattern::Exec(std::string_view subject) const {
  return fiber::RunBlocking([&]() -> global::Expected<std::optional<Match>> {
    const pcre2_code* code = code_.get();
    MatchContext context(pcre2_match_context_create(nullptr));
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!context || !data) return Error("pcre: out of memory");
    uint64_t stepsLeft = kStepLimit;
    pcre2_set_callout(context.get(), CountStep, &stepsLeft);
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                               context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>();
    if (rc < 0) return ExecError(rc);
    // The name table: entries of a fixed size, each the group's number in two bytes, high
    // first, then its NUL-terminated name.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Match m;
    const uint32_t count = InfoU32(code, PCRE2_INFO_NAMECOUNT);
    const uint32_t entry = InfoU32(code, PCRE2_INFO_NAMEENTRYSIZE);
    PCRE2_SPTR table = nullptr;
    if (count > 0 && pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table) == 0 && table) {
      for (uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR e = table + size_t(i) * entry;
        const int group = e[0] << 8 | e[1];
        const char* name = reinterpret_cast<const char*>(e + 2);
        std::string value;
        // A group past rc - 1 or unset took no part in the match.
        if (group < rc && ovector[size_t(group) * 2] != PCRE2_UNSET) {
          const PCRE2_SIZE begin = ovector[size_t(group) * 2], end = ovector[size_t(group) * 2 + 1];
          value.assign(subject.data() + begin, end - begin);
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
