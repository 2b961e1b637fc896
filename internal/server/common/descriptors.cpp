/*
 * Turns the first row of a named SQL text's result into a typed value beside an error, for
 * documents, their class and a user's rights, and decodes a column list from a JSON cell. The
 * document, class and rights lookups have two layers: a public function builds a memo key and
 * hands the matching reader to MemoLookup as a callback, and the reader takes a connection and
 * runs the text. The column list has no memo layer, so each call of GetParamDoc runs its statement
 * again.
 */
#include "internal/server/common/descriptors.h"

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/request_memo.h"

namespace tarvik::common {

namespace {

// Connection and statement failures are replaced by the fixed texts kErrConnect and kErrDatabase,
// whereas the class and rights readers pass the underlying error on.
global::Result<ObjectInfo> ReadParamOBJ(std::string_view docId, const ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, global::Error(std::string(kErrConnect))};
  if (!RunNamed(*conn, "GetParamOBJ", {{"id_obj", docId}}, dbpg::QueryType::Select))
    return {{}, global::Error(std::string(kErrDatabase))};
  if (conn->Count == 0) return {{}, global::Error(std::string(kErrEmpty))};
  const dbpg::Conn& c = *conn;
  ObjectInfo o;
  o.id_grown = c.Vls(1, "id_grown");
  o.systemWide = c.Vlb(1, "systemWide");
  o.srt = c.Vls(1, "srt");
  o.id_stage = c.Vls(1, "id_stage");
  o.id_cls = c.Vli64(1, "id_cls");
  o.id_obj = c.Vls(1, "id_obj");
  o.id_cls_own = c.Vli64(1, "id_cls_own");
  o.id_obj_own = c.Vls(1, "id_obj_own");
  o.act = c.Vli64(1, "act");
  o.fix = c.Vli64(1, "fix");
  o.versioning = c.Vlb(1, "versioning");
  o.execution = c.Vlb(1, "execution");
  o.executionBasa = c.Vls(1, "executionBasa");
  o.isExecution = c.Vlb(1, "isExecution");
  return {std::move(o), std::nullopt};
}

global::Result<ObjectClass> ReadObjectClass(std::string_view docId, const ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, conn.error()};
  if (auto st = RunNamed(*conn, "getidclsbyidobj", {{"id_obj", docId}}, dbpg::QueryType::Select); !st)
    return {{}, st.error()};
  ObjectClass o;
  // No row is a normal answer here: found stays false, the other fields keep their defaults and
  // the error is empty.
  o.found = conn->Count > 0;
  if (o.found) {
    o.id_cls = conn->Vli64(1, "id_cls");
    o.id_stage = conn->Vls(1, "id_stage");
  }
  return {std::move(o), std::nullopt};
}

global::Result<StateParam> ReadStateParamOf(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                            std::string_view stageId, int64_t prmtId, const ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, conn.error()};
  const dbpg::ParamMap params{
      {"userid", userId}, {"idorg", orgId}, {"idcls", clsId}, {"idetap", stageId}, {"idprmt", prmtId}};
  if (auto st = RunNamed(*conn, "get_param_state", params, dbpg::QueryType::Select); !st) return {{}, st.error()};
  // The error slot is empty even when the rights do not decode, so a caller sees such a cell as
  // flags left false, not as a failure.
  return {ReadStateParam(*conn), std::nullopt};
}

}  // namespace

global::Result<ObjectInfo> GetParamOBJ(std::string_view docId, const ConnSource& db) {
  // The key starts with the text's name because GetObjectClass is keyed by the same database and
  // document. DatabaseId() also answers for a held Conn, so the key does not depend on how the
  // caller supplies the connection.
  return dbpg::MemoLookup<global::Result<ObjectInfo>>(
      dbpg::MemoKey({"GetParamOBJ", db.DatabaseId(), docId}), [&] { return ReadParamOBJ(docId, db); });
}

global::Result<ObjectClass> GetObjectClass(std::string_view docId, const ConnSource& db) {
  return dbpg::MemoLookup<global::Result<ObjectClass>>(
      dbpg::MemoKey({"getidclsbyidobj", db.DatabaseId(), docId}), [&] { return ReadObjectClass(docId, db); });
}

StateParam ReadStateParam(const dbpg::Conn& conn) {
  if (conn.Count == 0) return {};
  return global::DecodeRecord<StateParam>(conn.Vls(1, 1)).value;
}

global::Result<StateParam> GetStateParam(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                         std::string_view stageId, int64_t prmtId, const ConnSource& db) {
  // Every argument that is bound in the statement must also be in the key; leaving out prmtId,
  // say, would give parameter 6 the rights remembered for parameter 5.
  return dbpg::MemoLookup<global::Result<StateParam>>(
      dbpg::MemoKey({"get_param_state", db.DatabaseId(), userId, orgId, clsId, stageId, std::to_string(prmtId)}),
      [&] { return ReadStateParamOf(userId, orgId, clsId, stageId, prmtId, db); });
}

global::Result<std::vector<TypeASP>> GetParamDoc(std::string_view userId, std::string_view docId,
                                                 std::string_view orgId, std::string_view servObj, int64_t servId,
                                                 int64_t prmtId, const ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, global::Error(std::string(kErrConnect))};
  dbpg::SqlContext ctx;
  // orgId serves three times: as IdGrown in the context and as both idorg and id_grown in the
  // bound parameters. servObj is only bound.
  ctx.IdObj = docId;
  ctx.IdPrmt = prmtId;
  ctx.IdGrown = orgId;
  ctx.UserId = userId;
  ctx.IdServ = servId;
  const dbpg::ParamMap params{{"id_serv", servId}, {"userid", userId},  {"id_prmt", prmtId},   {"idorg", orgId},
                              {"id_obj", docId},   {"id_grown", orgId}, {"idservobj", servObj}};
  if (!RunNamed(*conn, "getParamDoc", params, dbpg::QueryType::Select, &ctx))
    return {{}, global::Error(std::string(kErrDatabase))};
  // DecodeColumnList reads row 1 without checking Count, so an empty result has to be turned away
  // first.
  if (conn->Count == 0) return {{}, global::Error(std::string(kErrEmpty))};
  return DecodeColumnList(*conn, "getParamDoc");
}

global::Result<std::vector<TypeASP>> DecodeColumnList(const dbpg::Conn& conn, std::string_view title) {
  auto cell = conn.Vl(1, 1);
  if (!cell) return {{}, cell.error()};
  // Tested before the text check, which would otherwise have to deal with a NULL cell; a NULL
  // means an empty list, not an error.
  if (cell->IsNull()) return {{}, std::nullopt};
  const auto* text = std::get_if<std::string>(&cell->v);
  if (!text) return {{}, global::Error(std::string(title) + ": описание колонок не является текстом")};
  return global::DecodeJson<std::vector<TypeASP>>(*text);
}

}  // namespace tarvik::common
