/*
 * Remembers by hash, under one mutex, which texts have been noted: the second Note of a text turns
 * First into Again, while FilledOnly stays as it is.
 */
#include "internal/server/dbpg/prepared_texts.h"

#include <functional>

namespace tarvik::dbpg {

PreparedTexts& PreparedTexts::Process() {
  static auto* texts = new PreparedTexts;  // used by pools that live to the process's end
  return *texts;
}

PreparedTexts::Use PreparedTexts::Note(std::string_view key) {
  const size_t h = std::hash<std::string_view>{}(key);
  std::lock_guard lock(mu_);
  auto [it, added] = seen_.try_emplace(h, Use::First);
  if (added) {
    // Checked after the insert, so the new text is put back once the map is emptied; FilledOnly
    // marks are forgotten with the rest.
    if (seen_.size() > kCapacity) {
      seen_.clear();
      seen_.emplace(h, Use::First);
    }
    return Use::First;
  }
  if (it->second == Use::First) it->second = Use::Again;
  return it->second;
}

void PreparedTexts::MarkFilledOnly(std::string_view key) {
  const size_t h = std::hash<std::string_view>{}(key);
  std::lock_guard lock(mu_);
  seen_[h] = Use::FilledOnly;
}

}  // namespace tarvik::dbpg
