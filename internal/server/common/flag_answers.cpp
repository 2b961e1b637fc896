#include "internal/server/common/flag_answers.h"

#include "internal/server/dbpg/fill.h"

namespace tarvik::common {

std::string FlagAnswers::Key(const Question& q) {
  // The values as the filler writes them into a text: equal keys, equal statements.
  std::string names;
  for (const auto& [name, value] : q.params) names += ":" + name + "\x1f";
  std::string values;
  if (auto st = dbpg::FillParams(names, q.params, nullptr, values); !st) values = names + "\x1d" + st.error().Message();
  std::string key;
  key.reserve(q.title.size() + q.text.size() + values.size() + 4);
  key.append(q.title).append("\x1e").append(q.text).append("\x1e");
  key += char('0' + int(q.kind));
  key.append("\x1e").append(values);
  return key;
}

namespace {

// The values on storage of their own: a caller's JSON object may live on a short-lived arena
// (a row's), and a noted question outlives the call.
dbpg::ParamMap Owned(const dbpg::ParamMap& params) {
  dbpg::ParamMap out;
  for (const auto& [name, value] : params) {
    if (const auto* o = std::get_if<boost::json::object>(&value.Value()))
      out.emplace(name, boost::json::object(*o, boost::json::storage_ptr()));
    else
      out.emplace(name, value);
  }
  return out;
}

}  // namespace

bool FlagAnswers::Answer(const Question& q, bool guess, const ConnSource& db) {
  std::string key = Key(q);
  if (auto it = kept_.find(key); it != kept_.end()) return it->second;
  if (collecting) {
    if (notedKeys_.insert(key).second)
      noted_.push_back({std::move(key), std::string(q.title), std::string(q.text), Owned(q.params), q.kind});
    return guess;
  }
  const bool answer = AskFlag(q, db).value;
  kept_.emplace(std::move(key), answer);
  return answer;
}

bool FlagAnswers::AskNoted(const ConnSource& db) {
  if (noted_.empty()) return false;
  std::vector<Question> qs;
  qs.reserve(noted_.size());
  for (const auto& n : noted_) qs.push_back({n.title, n.params, n.kind, n.text});
  auto answers = AskFlags(qs, db);
  for (size_t i = 0; i < noted_.size(); ++i) kept_.insert_or_assign(std::move(noted_[i].key), answers[i].value);
  noted_.clear();
  notedKeys_.clear();
  return true;
}

}  // namespace tarvik::common
