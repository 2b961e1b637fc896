#pragma once
// What one request reads once and reuses: the named texts it loads (with their pre-processing by
// the database) and the answers of the descriptor lookups it repeats.
//
// The rule: a request (one handler run with all its connections, nested work and streamed body;
// the request's work, pkg/fiber/work.h) loads a named text of one title, load kind and
// pre-processing context once; the text stays as it was first read until the request ends, so
// an edit of sys_sql or sys_sql_core made while a request runs is not seen half-way through it,
// and is seen by the next request (nothing is kept across requests). A lookup with equal
// arguments runs once a request too, until the request runs a statement that may write (any kind
// but a select, and every statement of a transaction and its end): its answers are forgotten
// then, so a request reads back what it has changed. A select of a stored function that writes is
// not told apart from a read: work that changes a descriptor that way and reads it back in the
// same request calls ForgetLookups. Work outside a request (jobs, listeners, the command line)
// remembers nothing.

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::dbpg {

class RequestMemo {
public:
  // The memo of the calling request; null outside one.
  static RequestMemo* Current();

  // A text already read by this request under key, or null.
  const std::string* FindText(const std::string& key) const;
  void KeepText(std::string key, std::string text);

  // A lookup's answer already given in this request under key, or null.
  template <class T>
  const T* FindLookup(const std::string& key) const {
    auto it = lookups_.find(key);
    return it == lookups_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  void KeepLookup(std::string key, T answer) {
    lookups_.insert_or_assign(std::move(key), std::any(std::move(answer)));
  }
  // Called when the request runs a statement that may write.
  void ForgetLookups() { lookups_.clear(); }

private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, std::any, std::less<>> lookups_;
};

// A memo key of parts that may hold any byte but the separator.
std::string MemoKey(std::initializer_list<std::string_view> parts);

// A lookup's answer (a value beside an optional error) of this request under key, or, the first
// time, what compute gives; an answer with an error is not kept, so it is asked again. Outside a
// request: compute.
template <class T, class Compute>
T MemoLookup(const std::string& key, Compute&& compute) {
  auto* memo = RequestMemo::Current();
  if (memo)
    if (const T* known = memo->FindLookup<T>(key)) return *known;
  T answer = compute();
  if (memo && !answer.error) memo->KeepLookup(key, answer);
  return answer;
}

}  // namespace tarvik::dbpg
