#pragma once
// PCRE 8 patterns (libpcre3) in byte mode: compiled with the multiline option, matched from the
// start of a subject with no further options, their named groups read by name.
//
// Stack: libpcre3 backtracks by recursing on the C stack, about 500 bytes a level, and by default
// allows ten million levels, so a long subject runs any stack out ((a|b)*c against 100 kB of
// "abab..." overruns an 8 MB one and kills the process). A match here is held to kRecursionLimit
// levels (about 1 MB of stack) and kMatchLimit steps; reaching either is an error of the match,
// never a crash. That is more than a request coroutine's stack holds, so compiling (which
// recurses on nested groups too) and matching run on a blocking thread when called on a
// coroutine (fiber::RunBlocking), and in place elsewhere.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/global/error.h"

struct real_pcre;  // libpcre3's compiled pattern

namespace tarvik::pcre {

// Recursion levels of one match: about 1 MB of stack at libpcre3's frame of ~500 bytes.
inline constexpr unsigned long kRecursionLimit = 2000;
// Backtracking steps of one match: milliseconds of work; a scanner pattern needs far fewer.
inline constexpr unsigned long kMatchLimit = 1000000;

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
    void operator()(real_pcre* p) const;
  };
  explicit Pattern(real_pcre* code) : code_(code) {}
  std::unique_ptr<real_pcre, Free> code_;
};

}  // namespace tarvik::pcre
