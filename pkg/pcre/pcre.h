#pragma once
// Perl-compatible patterns in byte mode (PCRE2, 8-bit code units, no UTF): compiled with the
// multiline option, matched from the start of a subject with no further options, their named
// groups read by name.
//
// Memory and time: PCRE2's matcher keeps its backtracking state on the heap, not the stack, so
// a subject of a few kilobytes that needs thousands of backtracking points (a DataMatrix scan
// read by "(?:\w|\s)+") is matched on any stack, a request coroutine's included. A crafted
// pattern is bounded instead by kHeapLimitKiB of that state and by kMatchLimit and kStepLimit
// steps; reaching any is an error of the match, never a crash. Matching and compiling still run on a blocking
// thread when called on a coroutine (fiber::RunBlocking), so a long match holds no worker.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

struct pcre2_real_code_8;  // PCRE2's compiled pattern

namespace tarvik::pcre {

// Backtracking state of one match on the heap, in KiB: a scan of ten kilobytes needs a few MiB.
inline constexpr uint32_t kHeapLimitKiB = 32 * 1024;
// Backtracking points from one start of a match: milliseconds of work; a scanner pattern needs
// far fewer.
inline constexpr uint32_t kMatchLimit = 1000000;
// Steps (items of the pattern tried) of a whole match, over every start: a fraction of a second.
inline constexpr uint64_t kStepLimit = 10000000;

// The outcome of a successful match.
class Match {
public:
  // The text of the named group; empty when the pattern has no such group or the group took no
  // part in the match.
  std::string Named(std::string_view name) const;

private:
  friend class Pattern;
  std::map<std::string, std::string, std::less<>> named_;
};

class Pattern {
public:
  // Compiles pattern with the multiline option; the error names PCRE's message and the offset.
  static global::Expected<Pattern> Compile(std::string_view pattern);

  // Matches subject from its start: the match, nothing when there is none, or the error of a
  // match that could not be decided (a limit reached).
  global::Expected<std::optional<Match>> Exec(std::string_view subject) const;

private:
  struct Free {
    void operator()(pcre2_real_code_8* p) const;
  };
  explicit Pattern(pcre2_real_code_8* code) : code_(code) {}
  std::unique_ptr<pcre2_real_code_8, Free> code_;
};

}  // namespace tarvik::pcre
