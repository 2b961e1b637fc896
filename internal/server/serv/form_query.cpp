/*
 * Writes the SQL text of a service form's value query; nothing is run here. ServiceMember picks a
 * builder by the row's storage table, and each builder hands its own expressions for vl, vl_id and
 * act to Select, so the members line up column by column when ServiceValueQuery unites them. A
 * link's selection body has to be fetched before its member is built. Building a JSON or relation
 * member can also change the record passed in.
 */
#include "internal/server/serv/form_query.h"

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;
using common::ParamFace;

// The typed nulls of the members' columns: vl_id is text, act an integer (numeric in the time
// and dictionary members).
constexpr std::string_view kNoId = "null::text";
// PostgreSQL settles a UNION's column types pair by pair: two bare nulls become text and would
// clash with a number in a later member. Integer next to numeric resolves to numeric, so both act
// nulls can mix.
constexpr std::string_view kNoAct = "null::integer";
constexpr std::string_view kNoNumericAct = "null::numeric";

// The four columns of a member; vl, vl_id and act are SQL expressions.
std::string Select(int64_t id, std::string_view vl, std::string_view vlId, std::string_view act,
                   std::string_view from) {
  // The parentheses let vl be a whole subquery, as a link's label is. from is appended as it
  // stands, so it must begin with a space; an empty one yields exactly one row.
  std::string s = "select " + std::to_string(id) + " as id_prmt, (";
  s += vl;
  s += ")::text as vl, ";
  s += vlId;
  s += " as vl_id, ";
  s += act;
  s += " as act";
  s += from;
  return s;
}

// The rows of the service, the user and the parameter; prefix qualifies the columns ("" or an
// alias with its dot).
std::string ServiceRows(int64_t servId, int64_t id, std::string_view prefix = {}) {
  // Service 5, parameter 12 and prefix "orl." give " where orl.id_serv = '5' and orl.id_pers =
  // :userid and orl.id_prmt = 12".
  std::string w = " where ";
  w += prefix;
  w += "id_serv = '" + std::to_string(servId) + "' and ";
  w += prefix;
  w += "id_pers = :userid and ";
  w += prefix;
  w += "id_prmt = " + std::to_string(id);
  return w;
}

// A parameter with nothing stored for this user yields no row, not a row with a null.
std::string StoredRow(const HeaderRow& r, int64_t servId) {
  return " from " + r.Table + ServiceRows(servId, r.Id);
}

std::optional<std::string> Literal(std::string_view text) {
  std::string out;
  if (!dbpg::AppendQuoted(out, text)) return std::nullopt;
  return out;
}

// The first configured source wins: a dynamic expression, which needs no stored row, then the
// dictionary, then the stored text itself.
std::optional<std::string> TextMember(const HeaderRow& r, const ConfigParam& record, int64_t servId) {
  if (!record.ValueDynamic.empty()) return Select(r.Id, "(" + record.ValueDynamic + ")", kNoId, kNoAct, "");
  // The conditions on tbl stand in the join because in the where they would drop the p_serv row
  // when nothing is stored. vl is the dictionary's label, vl_id the stored key.
  if (record.Dictionary && !record.Dictionary->empty())
    return Select(r.Id, "pglobal.jsonb_search_object_by_key_and_value(p.config->'dict', 'key', tbl.vl)->>'value'",
                  "tbl.vl::text", kNoNumericAct,
                  " from p_serv p left join " + r.Table + " tbl on (tbl.id_serv = '" + std::to_string(servId) +
                      "' and tbl.id_prmt = p.id_prmt and tbl.id_pers = :userid) where p.id_prmt = " +
                      std::to_string(r.Id));
  return Select(r.Id, "vl", kNoId, kNoAct, StoredRow(r, servId));
}

std::optional<std::string> NumberMember(const HeaderRow& r, const ConfigParam& record, int64_t servId,
                                        std::string_view body) {
  // The body becomes table d, and the label comes from its row whose id equals the stored vl as
  // text. limit 1 keeps the scalar subquery from failing on several matches; no match gives null.
  if (record.Type == common::kTypeLink) {
    std::string name;
    if (!dbpg::AppendIdentifier(name, record.NamePrmt)) return std::nullopt;
    std::string vl = "select d." + name + "::text from (";
    vl += body;
    vl += ") d where d.id::text = vl::text limit 1";
    return Select(r.Id, vl, "vl::text", kNoAct, StoredRow(r, servId));
  }
  if (!record.Face.empty())
    return Select(r.Id, BindServiceInFace(doc::FaceValue(record.Face.back(), "vl::text"), servId), kNoId, kNoAct,
                  StoredRow(r, servId));
  return Select(r.Id, "vl::text", kNoId, kNoAct, StoredRow(r, servId));
}

// A time or date: the value column formatted by the configuration's format, else dflt.
std::optional<std::string> MomentMember(const HeaderRow& r, const ConfigParam& record, int64_t servId,
                                        std::string_view cast, std::string_view dflt, std::string_view act) {
  // Column vl, cast "::time" and format HH24:MI give to_char(vl::time, 'HH24:MI'). A format that
  // cannot be quoted drops the member instead of falling back to dflt.
  std::string vl(dflt);
  if (!record.Format.empty()) {
    auto format = Literal(record.Format);
    if (!format) return std::nullopt;
    vl = "to_char(" + r.Column + std::string(cast) + ", " + *format + ")";
  }
  return Select(r.Id, vl, kNoId, act, StoredRow(r, servId));
}

// 09:30:00 shows as 09:30, 09:30:15 in full.
constexpr std::string_view kTimeDefault =
    "case when extract (second from vl::time) = 0 then to_char(vl::time, 'HH24:MI') else to_char(vl::time, "
    "'HH24:MI:SS') end";
constexpr std::string_view kDateDefault = "to_char(vl_dt, 'dd.mm.yyyy')";

std::optional<std::string> JsonMember(const HeaderRow& r, ConfigParam& record, int64_t servId) {
  if (record.Face.empty()) return Select(r.Id, "vl", kNoId, kNoAct, StoredRow(r, servId));
  const ParamFace& f = record.Face.back();
  // The face's flag replaces the record's own, so read record.Readonly only after the member is
  // built.
  record.Readonly = f.Readonly;
  return Select(r.Id, BindServiceInFace(doc::FaceValue(f, "vl"), servId), kNoId, kNoAct, StoredRow(r, servId));
}

std::optional<std::string> RelationMember(const HeaderRow& r, ConfigParam& record, int64_t servId) {
  const std::string from = " from object_relation_service orl inner join o on (o.id_obj = orl.id_obj_mem)" +
                           ServiceRows(servId, r.Id, "orl.");
  std::string vl = "o.code_cond";
  if (!record.Face.empty()) vl = BindServiceInFace(doc::FaceValue(doc::ApplyFaces(record), vl), servId);
  return Select(r.Id, vl, "orl.id_obj_mem::text", "o.act", from);
}

}  // namespace

// Must stay in step with the link branch of NumberMember: without a body that branch would write
// "from () d", which is no valid SQL.
bool NeedsSelectionBody(const HeaderRow& row, const ConfigParam& record) {
  return row.Table == "op_num_service" && record.Type == common::kTypeLink;
}

// An empty result stands both for a table without a member and for a refused format or name; the
// caller cannot tell them apart.
std::optional<std::string> ServiceMember(const HeaderRow& row, ConfigParam& record, int64_t servId,
                                         std::string_view selectionBody) {
  const std::string& t = row.Table;
  if (t == "op_vl_service" || t == "op_text_service") return TextMember(row, record, servId);
  if (t == "op_num_service") return NumberMember(row, record, servId, selectionBody);
  if (t == "op_time_service") return MomentMember(row, record, servId, "::time", kTimeDefault, kNoNumericAct);
  if (t == "op_vl_dt_service") return MomentMember(row, record, servId, "", kDateDefault, kNoAct);
  if (t == "op_bool_service") return Select(row.Id, "vl::text", kNoId, kNoAct, StoredRow(row, servId));
  if (t == "op_file_service")
    return Select(row.Id, "orig_file_name", "lf.id::text", kNoAct,
                  " from op_file_service tbl inner join linked_files lf on (lf.id = filename::uuid)" +
                      ServiceRows(servId, row.Id, "tbl."));
  if (t == "op_vl_json_service") return JsonMember(row, record, servId);
  if (t == "object_relation_service") return RelationMember(row, record, servId);
  return std::nullopt;
}

std::string ServiceValueQuery(const std::vector<std::string>& members) {
  return doc::ValueQuery(members, kMemberSeparator);
}

std::string BindServiceInFace(std::string_view text, int64_t servId) {
  return global::ReplaceAll(text, ":id_serv", "'" + std::to_string(servId) + "'");
}

}  // namespace tarvik::serv
