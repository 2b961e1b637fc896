/*
 * Builds the SQL text pieces written from column keys and keeps the links between keys and ids in
 * two maps. The forward map gives one id per key, the reverse map a sorted list of keys per id.
 * Only Unset and SetKey change them, always both together, and AddParameters is made of these two,
 * so the maps stay mirrors of each other.
 */
#include "internal/server/doc/v1_query.h"

#include <algorithm>

namespace tarvik::doc {

std::string HeldKey(std::string_view raw) { return ReplaceAll(raw, "\"", "\"\""); }

std::string QuoteKey(std::string_view held) {
  std::string out;
  out.reserve(held.size() + 2);
  out.push_back('"');
  out += held;
  out.push_back('"');
  return out;
}

ConfigSnapshot V1Query::Store(const std::string& key, const common::ConfigParam& c) {
  auto copy = std::make_shared<const common::ConfigParam>(c);
  configs.insert_or_assign(key, copy);
  return copy;
}

const common::ConfigParam* V1Query::Config(std::string_view key) const {
  auto it = configs.find(std::string(key));
  return it == configs.end() ? nullptr : it->second.get();
}

void V1Query::Unset(const std::string& key) {
  auto it = keyToId_.find(key);
  if (it == keyToId_.end()) return;
  auto keys = keysOfId_.find(it->second);
  auto& list = keys->second;
  // The find needs no test against end(): a key in keyToId_ is also in the list of its id.
  list.erase(std::find(list.begin(), list.end(), key));
  // An empty list may not stay behind, because KeyOf calls front() on the list it finds.
  if (list.empty()) keysOfId_.erase(keys);
  keyToId_.erase(it);
}

void V1Query::SetKey(const std::string& key, const std::string& id) {
  // Without this, emplace would keep a key's old id while the new id's list gained the key.
  Unset(key);
  keyToId_.emplace(key, id);
  auto& list = keysOfId_[id];
  list.insert(std::lower_bound(list.begin(), list.end(), key), key);
}

void V1Query::AddParameters(const std::string& key, const std::string& id) {
  // With id 7 held by A and B, registering C drops A and leaves B and C. The key is copied because
  // KeyOf points into the list that Unset changes.
  if (const std::string* first = KeyOf(id)) Unset(std::string(*first));
  if (!key.empty()) SetKey(key, id);
}

const std::string* V1Query::KeyOf(std::string_view id) const {
  auto it = keysOfId_.find(std::string(id));
  return it == keysOfId_.end() ? nullptr : &it->second.front();
}

std::string SearchFilterForm(std::string_view key) {
  const std::string q = QuoteKey(key);
  return q + "->>(case when " + q + "?'filter' then 'filter' else 'value' end)";
}

std::string SearchValueForm(std::string_view key) { return QuoteKey(key) + "->>'value'"; }

std::string SearchTextForm(std::string_view key) { return QuoteKey(key) + "::text"; }

std::string JoinItems(const std::vector<std::string>& items, std::string_view sep) {
  size_t n = 0;
  for (const auto& i : items) n += i.size() + sep.size();
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace tarvik::doc
