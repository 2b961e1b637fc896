#pragma once
// The flag questions of one task (the cell predicates of a table page), each asked once and
// asked together: a pass over the task's work notes the questions it has no answer for, the
// noted ones go in one round trip (AskFlags), and the next pass reads their answers, until a
// pass notes nothing. A question is its text (named or its own), its kind and its bound values;
// two equal questions of one task get one answer. The answers live as long as the task's
// FlagAnswers and never outside it.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/server/common/named_query.h"

namespace tarvik::common {

class FlagAnswers {
public:
  // While collecting, a question without an answer is noted and answered with guess; otherwise
  // it is asked at once (AskFlag). A failure counts as no, as AskFlag's value.
  bool collecting = false;

  bool Answer(const Question& q, bool guess, const ConnSource& db);
  // Asks the noted questions together and keeps their answers; false when none was noted.
  bool AskNoted(const ConnSource& db);

private:
  struct Noted {
    std::string key, title, text;
    dbpg::ParamMap params;
    dbpg::QueryType kind;
  };
  static std::string Key(const Question& q);

  std::unordered_map<std::string, bool> kept_;
  std::vector<Noted> noted_;
  std::unordered_set<std::string> notedKeys_;
};

}  // namespace tarvik::common
