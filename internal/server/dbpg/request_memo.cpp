/*
 * Finds the memo in the local storage of the current unit of work and keeps texts by key, a later
 * text replacing an earlier one.
 */
#include "internal/server/dbpg/request_memo.h"

#include "pkg/fiber/work.h"

namespace tarvik::dbpg {

RequestMemo* RequestMemo::Current() {
  fiber::Work* work = fiber::CurrentWork();
  return work ? &work->Local<RequestMemo>() : nullptr;
}

const std::string* RequestMemo::FindText(const std::string& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? nullptr : &it->second;
}

void RequestMemo::KeepText(std::string key, std::string text) {
  texts_.insert_or_assign(std::move(key), std::move(text));
}

std::string MemoKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (auto p : parts) {
    key.append(p);
    // Closing every part keeps ("ab", "c") and ("a", "bc") apart.
    key.push_back('\x1f');
  }
  return key;
}

}  // namespace tarvik::dbpg
