/*
 * Lets a test assemble an engine v1 statement from column rows without a database. A test scripts
 * the answers in the public maps of FakeV1Lookups, makes rows with Column and passes both to
 * BuildStatement. That runs the column loop, then the order text, then the assembly, all on one
 * shared V1Build, and stops with the loop's error if the loop fails. Afterwards the test reads the
 * statement, the build state and the questions the fake recorded.
 */
#pragma once
// Engine v1's lookups answered from memory, for building statements without a server: captions,
// rights and texts as a test scripts them, and a record of what was asked.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/doc/v1_assembly.h"
#include "internal/server/doc/v1_columns.h"
#include "internal/server/doc/v1_lookups.h"

namespace tarvik::testing {

// What an unscripted question gets depends on the lookup: a yes, a no, an empty value or an error.
// The records are not cleared here, so they add up when one fake serves several builds.
class FakeV1Lookups : public doc::V1Lookups {
public:
  std::string ColumnName(const common::ConfigParam& c, std::string_view defaultCaption) override {
    // A column without a columnName text gets the default caption without a lookup, and so does
    // one whose text is not scripted.
    if (c.ColumnName.empty()) return std::string(defaultCaption);
    auto it = captions.find(c.ColumnName);
    return it == captions.end() ? std::string(defaultCaption) : it->second;
  }
  common::StateParam StateKDO(int64_t) override { return state; }
  global::Result<bool> Edit(const dbpg::SqlContext& c) override {
    edits.push_back(c.IdCol);
    auto it = editAnswers.find(c.IdCol);
    return {it == editAnswers.end() ? true : it->second, std::nullopt};
  }
  global::Expected<std::string> JoinText(std::string_view title) override {
    auto it = texts.find(std::string(title));
    if (it == texts.end()) return global::Error("пустой результат\n");
    // Only the inner text is scripted; the wrapper is added here, so "select 1 id" comes back as
    // "select * from (select 1 id) d ".
    return "select * from (" + it->second + ") d ";
  }
  global::Expected<std::vector<doc::DynamicFillRow>> ColumnDynamicFilling(std::string_view title, int64_t) override {
    auto it = dynamicFill.find(std::string(title));
    if (it == dynamicFill.end()) return global::Error("пустой результат\n");
    return it->second;
  }
  global::Expected<std::string> NamedBody(std::string_view title) override {
    auto it = bodies.find(std::string(title));
    // An unknown title is a success with an empty body, unlike JoinText, which fails.
    return it == bodies.end() ? std::string() : it->second;
  }
  global::Expected<std::optional<std::string>> FirstText(std::string_view title, const dbpg::ParamMap&) override {
    // Recorded before the lookup, so unscripted titles show up too. There are three outcomes: no
    // value when unscripted, the scripted value, or a scripted error.
    firstTexts.push_back(std::string(title));
    auto it = firstTextAnswers.find(std::string(title));
    if (it == firstTextAnswers.end()) return std::optional<std::string>();
    return it->second;
  }
  global::Result<common::ConfigParam> ParamConfig(int64_t prmtId) override {
    auto it = paramConfigs.find(prmtId);
    if (it == paramConfigs.end()) return {common::ConfigParam{}, global::Error("нет параметра")};
    return {it->second, std::nullopt};
  }
  global::Expected<std::vector<doc::DynamicColumnRow>> DynamicColumns() override {
    // Unset means failure, while a set but empty list is a success without dynamic columns.
    if (!dynamicColumns) return global::Error("нет динамических колонок");
    return *dynamicColumns;
  }
  global::Expected<std::string> DynamicCaption(const std::string& sql, const std::string& idObj) override {
    // The answer depends on the document id alone; the statement is just recorded, for example as
    // "select 1 @42".
    captionStatements.push_back(sql + " @" + idObj);
    auto it = dynamicCaptions.find(idObj);
    if (it == dynamicCaptions.end()) return global::Error("нет подписи");
    return it->second;
  }
  global::Expected<std::vector<common::TypeASP>> ParamDoc() override {
    ++paramDocCalls;
    return descriptions;
  }

  bool Right(doc::CellRight right, const dbpg::SqlContext& c) override {
    asked.push_back({right, c.IdObjRltCnt, c.IdCol});
    auto it = rights.find(right);
    // Unscripted rights are granted, except the two that would alter a cell's look.
    return it == rights.end() ? right != doc::CellRight::LineThrough && right != doc::CellRight::Background
                              : it->second;
  }
  bool Decoration(const dbpg::SqlContext&, std::string_view condition, const boost::json::object&) override {
    return decorations.contains(std::string(condition)) && decorations.at(std::string(condition));
  }
  bool Check(const std::string& sql, const dbpg::ParamMap&) override {
    checks.push_back(sql);
    for (const auto& [function, answer] : checkAnswers)
      if (sql.starts_with("select " + function + "(")) return answer;
    return false;
  }

  struct Asked {
    doc::CellRight right;
    std::string row;
    int64_t col;
  };

  std::map<std::string, std::string> captions;  // columnName text to caption
  common::StateParam state{true, true, true};
  std::map<int64_t, bool> editAnswers;  // column id to the answer of "doc GetEdit" (true unless set)
  std::vector<int64_t> edits;           // columns whose edit right was asked
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<doc::DynamicFillRow>> dynamicFill;
  std::vector<common::TypeASP> descriptions;
  int paramDocCalls = 0;
  std::map<doc::CellRight, bool> rights;  // unset: yes, but no background and no strike-through
  std::vector<Asked> asked;
  std::map<std::string, bool> decorations;  // condition to its answer (unset: no)
  std::map<std::string, bool> checkAnswers;  // check function to its answer (unset: no)
  std::vector<std::string> checks;
  std::map<std::string, std::string> bodies;  // named text bodies ("cnt" links)
  std::map<std::string, global::Expected<std::optional<std::string>>> firstTextAnswers;
  std::vector<std::string> firstTexts;
  std::map<int64_t, common::ConfigParam> paramConfigs;  // sub-parameters by id (unset: fails)
  std::optional<std::vector<doc::DynamicColumnRow>> dynamicColumns;  // unset: the statement fails
  std::map<std::string, std::string> dynamicCaptions;  // caption by document id (unset: fails)
  std::vector<std::string> captionStatements;
};

// A column row of "getTableRows".
inline doc::ColumnRow Column(std::string id, std::string name, std::string attr, int64_t type, std::string config = "{}",
                             std::string ord = "1", std::string state = R"({"edit":true,"view":true,"visible":true})") {
  doc::ColumnRow r;
  r.idPrmt = std::move(id);
  r.name = std::move(name);
  r.attrPrmt = std::move(attr);
  r.tblPrmt = "object_relation_count";
  r.type = type;
  r.config = std::move(config);
  r.ord = std::move(ord);
  r.state = std::move(state);
  return r;
}

// Builds the statement of rows for table tableId as a call would, with the lookups given.
struct BuiltStatement {
  doc::V1Build build;
  common::Table table;
  std::string order;
  // Starts as an error, so a value that was not built cannot be taken for a statement.
  global::Expected<doc::V1Statement> statement = global::Error("not built");
};

inline BuiltStatement BuildStatement(const std::vector<doc::ColumnRow>& rows, FakeV1Lookups& db,
                                     const std::string& storedConfig = "{}", common::Table table = {},
                                     const std::vector<doc::RowSpanRow>& spans = {}, int64_t tableId = 20000100) {
  BuiltStatement out;
  out.table = std::move(table);
  auto& b = out.build;
  b.ids.userId = "u1";
  b.ids.docId = "d1";
  b.ids.tableId = tableId;
  b.ids.obj.id_grown = "g1";
  b.ids.obj.id_cls = 7700;
  b.stored = common::DecodeConfigParam(storedConfig).value;
  b.q.where = " where orc.id_obj_own = :id_obj and orc.id_prmt = :id_prmt ";
  // Derived from the decoded configuration, so it has to follow the decoding and come before the
  // column loop, which receives the build.
  b.q.pseudoTree = !b.stored.PseudoTree.empty();
  if (auto st = doc::RunColumnLoop(rows, b, out.table, db); !st) {
    out.statement = st.error();
    return out;
  }
  out.order = doc::OrderText(b, out.table);
  doc::V1StatementInputs in;
  // Skipped for limit0; otherwise it runs after the order text is taken and before the assembly.
  if (!b.q.limit0) doc::CompleteOrderList(b);
  in.spans = spans;
  // Passed as a function, so paramDocCalls rises only if the assembly really asks for the
  // descriptions.
  in.paramDoc = [&db] { return db.ParamDoc(); };
  out.statement = doc::AssembleStatement(b, out.table, out.order, in);
  return out;
}

// The inner select items of a built statement, after the row id.
inline std::string Items(const BuiltStatement& b) {
  const std::string head = "select orc.id_obj_rlt_cnt id";
  const auto& s = b.build.q.innerSelect;
  // "select orc.id_obj_rlt_cnt id, x" gives ", x"; a select with another beginning is returned
  // whole.
  return s.rfind(head, 0) == 0 ? s.substr(head.size()) : s;
}

}  // namespace tarvik::testing
