#pragma once
// Runs one program to its end: standard input fed from a text (or /dev/null), standard output and
// standard error collected whole in one poll loop, so no pipe can fill up and stall the child.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::pgutils {

struct CommandOutput {
  std::string out;
  std::string err;
};

// program is looked up on PATH; the child runs in "/" with this process's environment. An error
// when it cannot be started ("exec: ...") or ends badly ("exit status N", "signal: killed");
// the output collected so far stays in output.
global::Status RunCommand(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string_view>& input, CommandOutput& output);

// The text with every secret replaced by "******", also in the forms an SQL literal gives it
// (single quotes doubled; quotes and backslashes doubled, as quote_literal writes it). Empty
// secrets are ignored.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace tarvik::pgutils
