/*
 * Looks up descriptors and rights in the database and returns each as a value beside an optional
 * error. The parameter, class and rights lookups have two layers: the outer one builds a memo key
 * from the text's name, the database id and the arguments, and the inner one, run when the memo
 * needs an answer, takes a connection, runs the statement and decodes the result. IsAccessClass
 * skips the memo, and the document lookup is passed on to the common code.
 */
#include "internal/server/doc/descriptors.h"

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/request_memo.h"
#include "pkg/global/text.h"

namespace tarvik::doc {

using common::kErrConnect;
using common::kErrDatabase;
using global::Error;

const global::JsonRecord<PD>& PD::JsonFields() {
  // Built once, on the first call. The "type" and "bind" values decoded here are provisional:
  // Descriptor reads both again from the parameter's row.
  static const global::JsonRecord<PD> r("PD", {
                                                  {"face", &PD::Face},
                                                  {"format", &PD::Format},
                                                  {"id_cls_root", &PD::IdClsRoot},
                                                  {"queryselect", &PD::QuerySelect},
                                                  {"namePrmt", &PD::NamePrmt},
                                                  {"ref", &PD::Ref},
                                                  {"bind", &PD::Bind},
                                                  {"default", &PD::Default},
                                                  {"value", &PD::Value},
                                                  {"depend", &PD::Depend},
                                                  {"sort", &PD::Sort},
                                                  {"saveTable", &PD::SaveTable},
                                                  {"saveTableColumn", &PD::SaveTableColumn},
                                                  {"visible", &PD::Visible},
                                                  {"type", &PD::Type},
                                                  {"onChangeQuery", &PD::OnChangeQuery},
                                                  {"reselection", &PD::Reselection},
                                                  {"readonly", &PD::Readonly},
                                                  {"State", &PD::State},
                                              });
  return r;
}

namespace {

// Row 1, column 1 of sql for the parameter, when a row comes back.
global::Status ReadParameterNumber(dbpg::Conn& conn, std::string_view sql, int64_t prmtId, int64_t& out) {
  conn.Add(sql);
  conn.SetParam("id_prmt", prmtId);
  if (auto st = conn.Exec(dbpg::QueryType::Select); !st) return st;
  // Without a row out is left alone, so the number decoded from the JSON stays in force.
  if (conn.Count > 0) out = conn.Vli64(1, 1);
  return {};
}

global::Result<PD> Descriptor(std::string_view title, std::string_view table, int64_t prmtId, const ConnSource& db) {
  auto conn = db.Take();
  if (!conn) return {{}, conn.error()};
  if (auto st = common::RunNamed(*conn, title, {{"id_prmt", prmtId}}, dbpg::QueryType::Select); !st)
    return {{}, st.error()};
  if (conn->Count == 0) return {{}, Error(std::string(kErrPD))};
  // Must be decoded before the two number reads below, which run on the same connection and
  // replace its result.
  auto decoded = global::DecodeRecord<PD>(conn->Vls(1, 1), global::KeyMatch::ExactThenIgnoreCase);
  // This return also skips the number reads: Type and Bind keep what the JSON gave them, or 0.
  // Callers cannot tell this case by the error, which is empty.
  if (decoded.error) return {std::move(decoded.value), std::nullopt};
  PD pd = std::move(decoded.value);
  // A table name cannot be bound as a parameter, so it is joined into the text; it must come from
  // a constant, as "parameter" and "p_serv" do below, and not from request data. For the first,
  // the type is read with "select id_dct_type from parameter where id_prmt = :id_prmt".
  const std::string from = " from " + std::string(table) + " where id_prmt = :id_prmt";
  if (auto st = ReadParameterNumber(*conn, "select id_dct_type" + from, prmtId, pd.Type); !st) return {{}, st.error()};
  if (auto st = ReadParameterNumber(*conn, "select coalesce(bind,0)" + from, prmtId, pd.Bind); !st)
    return {{}, st.error()};
  return {std::move(pd), std::nullopt};
}

global::Result<ClassInfo> ClassDescriptor(int64_t clsId, std::stop_token stop, const ConnSource& db) {
  auto conn = db.Take(std::move(stop));
  if (!conn) return {{}, conn.error()};
  if (auto st = common::RunNamed(*conn, "GetParamCLS", {{"id_cls", clsId}}, dbpg::QueryType::Select); !st)
    return {{}, st.error()};
  if (conn->Count == 0) return {{}, Error(std::string(common::kErrEmpty))};
  ClassInfo c;
  // Columns are read by name, so their order in the named text does not matter, but renaming one
  // there needs the same change here.
  c.systemWide = conn->Vlb(1, "systemWide");
  c.srt = conn->Vls(1, "srt");
  c.id_obj = conn->Vls(1, "id_obj");
  c.sortDesc = conn->Vlb(1, "sortDesc");
  c.sortBySort = conn->Vlb(1, "sortBySort");
  return {std::move(c), std::nullopt};
}

global::Result<PD> RememberedDescriptor(std::string_view title, std::string_view table, int64_t prmtId,
                                        const ConnSource& db) {
  // The title keeps the two kinds of parameter apart: number 7 in "parameter" and number 7 in
  // p_serv get different keys. The table is not in the key, so one title must go with one table.
  return dbpg::MemoLookup<global::Result<PD>>(dbpg::MemoKey({title, db.DatabaseId(), std::to_string(prmtId)}),
                                              [&] { return Descriptor(title, table, prmtId, db); });
}

global::Result<ClassInfo> RememberedClass(int64_t clsId, std::stop_token stop, const ConnSource& db) {
  // The stop token is not part of the key, so GetParamCLS and GetParamCLS2 share one answer for
  // the same class and database. The callback moves the token out and is therefore good for a
  // single run.
  return dbpg::MemoLookup<global::Result<ClassInfo>>(
      dbpg::MemoKey({"GetParamCLS", db.DatabaseId(), std::to_string(clsId)}),
      [&] { return ClassDescriptor(clsId, std::move(stop), db); });
}

global::Result<StateParam> ReadStateParamOf(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                            std::string_view stageId, int64_t prmtId, const ConnSource& db) {
  auto conn = db.Take();
  // Unlike the descriptor lookups, this one replaces the data layer's error with a fixed text,
  // here and after the statement, so the cause does not reach the caller.
  if (!conn) return {{}, Error(std::string(kErrConnect))};
  // The casts make PostgreSQL refuse an id that is no UUID, the empty text included; that comes
  // back as kErrDatabase.
  conn->Add("select pparam.get_param_state(:userid::uuid, :idorg::uuid, :idcls::uuid, :idetap::uuid, :idprmt)");
  conn->SetParam("userid", userId);
  conn->SetParam("idorg", orgId);
  conn->SetParam("idcls", clsId);
  conn->SetParam("idetap", stageId);
  conn->SetParam("idprmt", prmtId);
  if (!conn->Exec(dbpg::QueryType::Select)) return {{}, Error(std::string(kErrDatabase))};
  return {common::ReadStateParam(*conn), std::nullopt};
}

}  // namespace

global::Result<PD> GetParamPD(int64_t prmtId, const ConnSource& db) {
  return RememberedDescriptor("GetParamPD", "parameter", prmtId, db);
}

global::Result<PD> GetParamPDServ(int64_t prmtId, const ConnSource& db) {
  return RememberedDescriptor("GetParamPDServ", "p_serv", prmtId, db);
}

global::Result<ObjectInfo> GetParamOBJ(std::string_view docId, const ConnSource& db) {
  return common::GetParamOBJ(docId, db);
}

// The empty stop token can never be triggered, so this lookup is not cancelled.
global::Result<ClassInfo> GetParamCLS(int64_t clsId, const ConnSource& db) { return RememberedClass(clsId, {}, db); }

global::Result<ClassInfo> GetParamCLS2(int64_t clsId, std::stop_token stop, const std::string& databaseId) {
  return RememberedClass(clsId, std::move(stop), databaseId);
}

global::Result<StateParam> GetStateParam(std::string_view userId, std::string_view orgId, std::string_view clsId,
                                         std::string_view stageId, int64_t prmtId, const ConnSource& db) {
  // Each value the statement binds is also in the key. An argument added to the query must be
  // added here too, or the rights found for one value would be returned for another.
  return dbpg::MemoLookup<global::Result<StateParam>>(
      dbpg::MemoKey({"pparam.get_param_state", db.DatabaseId(), userId, orgId, clsId, stageId, std::to_string(prmtId)}),
      [&] { return ReadStateParamOf(userId, orgId, clsId, stageId, prmtId, db); });
}

global::Result<bool> IsAccessClass(std::string_view userId, std::string_view objId, const ConnSource& db) {
  // The connection comes before the check of the id, so when none can be had the error is
  // kErrConnect even for a malformed id.
  auto conn = db.Take();
  if (!conn) return {false, Error(std::string(kErrConnect))};
  if (!global::IsValidUUID(objId)) return {false, Error(std::string(kErrInvalidUuid))};
  conn->Add("select pobj.is_access_class(:userid::uuid, :idobj::uuid)");
  conn->SetParam("userid", userId);
  conn->SetParam("idobj", objId);
  if (!conn->Exec(dbpg::QueryType::Select)) return {false, Error(std::string(kErrDatabase))};
  // False with no error is a real refusal; false beside an error only means the question was not
  // answered, so callers that must tell them apart have to look at the error.
  return {conn->Vlb(1, 1), std::nullopt};
}

}  // namespace tarvik::doc
