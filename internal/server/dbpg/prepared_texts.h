#pragma once
// What the process knows of the texts it sends with out-of-line values: a text is sent filled on
// its first use (a one-off text of the engines is never prepared), prepared on a connection from
// its second use on, and sent filled for good once preparing it failed where the filled text
// would not. Shared by every pool; private to dbpg.

#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tarvik::dbpg {

class PreparedTexts {
public:
  enum class Use { First, Again, FilledOnly };

  // Texts remembered at most; past it the memory starts afresh (a text then counts as new).
  static constexpr size_t kCapacity = 65536;

  static PreparedTexts& Process();

  // Counts a use of the text (its statement key) and says how to send it.
  Use Note(std::string_view key);
  void MarkFilledOnly(std::string_view key);

private:
  std::mutex mu_;
  std::unordered_map<size_t, Use> seen_;  // by the key's hash: a collision only costs a choice
};

}  // namespace tarvik::dbpg
