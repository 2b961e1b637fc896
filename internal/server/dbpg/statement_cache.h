#pragma once
// The statements prepared on one server session (one pooled connection), by their text and
// parameter types, least recently used first out. Private to dbpg.

#include <libpq-fe.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvik::dbpg {

class StatementCache {
public:
  // Statements kept per connection; the least recently used beyond it is deallocated.
  static constexpr size_t kCapacity = 256;

  // The key of a text with the types of its parameters.
  static std::string Key(const std::string& text, const std::vector<Oid>& types);

  // The statement's name, marking it used; nothing when it is not prepared here.
  const std::string* Find(const std::string& key);
  // Records a statement prepared under a name from NextName; returns the name of the one it
  // pushed out (to deallocate), if any.
  std::optional<std::string> Add(const std::string& key, std::string name);
  void Remove(const std::string& key);
  void Clear();
  std::string NextName();
  size_t Size() const { return index_.size(); }

private:
  struct Entry {
    std::string key;
    std::string name;
  };
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  uint64_t counter_ = 0;
};

}  // namespace tarvik::dbpg
