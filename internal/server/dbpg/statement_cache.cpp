/*
 * Keeps a recency list of statement names and a hash index of iterators into it; every change must
 * touch both, or an iterator dangles.
 */
#include "internal/server/dbpg/statement_cache.h"

namespace tarvik::dbpg {

std::string StatementCache::Key(const std::string& text, const std::vector<Oid>& types) {
  std::string key = text;
  key.push_back('\0');  // no text holds it: the types cannot run into the text
  for (Oid t : types) {
    key += std::to_string(t);
    key.push_back(',');
  }
  return key;
}

const std::string* StatementCache::Find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without copying it, so the iterator in the index stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->name;
}

std::optional<std::string> StatementCache::Add(const std::string& key, std::string name) {
  // Without this a repeated key would leave a second node in the list, as emplace keeps the old
  // iterator.
  Remove(key);
  order_.push_front({key, std::move(name)});
  index_.emplace(key, order_.begin());
  if (index_.size() <= kCapacity) return std::nullopt;
  std::string out = std::move(order_.back().name);
  // The index goes first, since the key is read from the node that pop_back destroys.
  index_.erase(order_.back().key);
  order_.pop_back();
  return out;
}

void StatementCache::Remove(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  order_.erase(it->second);
  index_.erase(it);
}

void StatementCache::Clear() {
  order_.clear();
  index_.clear();
}

// Clear leaves the counter alone, so a name is not handed out twice.
std::string StatementCache::NextName() { return "tarvik_" + std::to_string(++counter_); }

}  // namespace tarvik::dbpg
