#pragma once
// The query-type detection as it was first written: the seven patterns run one after another by
// the PCRE interpreter, with nothing skipped or remembered. The detection of dbpg must answer as
// this does for every text.

#include <pcre.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/server/dbpg/fill.h"

namespace tarvik::dbpg::test {

inline QueryType ReferenceQueryType(std::string_view sql) {
  struct Compiled {
    std::array<pcre*, 7> re{};
    std::array<QueryType, 7> type{};
    Compiled() {
      const std::array<std::pair<const char*, QueryType>, 7> patterns{{
          {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*\s\breturning\b\s*.*)", QueryType::InsertReturning},
          {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+.*\sreturning\b\s*.*)", QueryType::DeleteReturning},
          {R"(\bupdate\b\s*.*\s*\bset\b\s*.*\s\breturning\b\s*.*)", QueryType::UpdateReturning},
          {R"(\binsert\b\s*.*\s*\bvalues\b\s*.*)", QueryType::Insert},
          {R"((?:^|[\s]+)\bdelete[\s]+from[\s]+)", QueryType::Delete},
          {R"(\bupdate\b\s*.*\s*\bset\b\s*.*)", QueryType::Update},
          {R"(\bselect\b\s*)", QueryType::Select},
      }};
      for (size_t i = 0; i < patterns.size(); ++i) {
        const char* err = nullptr;
        int off = 0;
        re[i] = pcre_compile(patterns[i].first, PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL, &err, &off, nullptr);
        if (!re[i]) throw std::logic_error(err);
        type[i] = patterns[i].second;
      }
    }
  };
  static const Compiled c;
  for (size_t i = 0; i < c.re.size(); ++i) {
    int ov[3];
    if (pcre_exec(c.re[i], nullptr, sql.data(), int(sql.size()), 0, 0, ov, 3) >= 0) return c.type[i];
  }
  return QueryType::Detect;
}

}  // namespace tarvik::dbpg::test
