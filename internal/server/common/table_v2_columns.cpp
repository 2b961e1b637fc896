/*
 * Builds the SQL text of the row query out of column records. BuildV2Column turns one column into
 * a select entry, in most types a jsonb object whose "value" is shown and whose further keys serve
 * filters, links and sums; AddV2Column then appends that entry and its object join to the V2Query.
 * The remaining functions assemble the final statement from the collected parts, so they are
 * called after the last column has been added. Nothing here runs SQL: placeholders such as :userId
 * stay in the text for the caller to bind.
 */
#include "internal/server/common/table_v2.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::common {
namespace {

std::string Quoted(std::string_view key) {
  std::string q;
  (void)dbpg::AppendIdentifier(q, key);  // keys are parameter ids from the column query
  return q;
}

std::string Literal(std::string_view text) {
  std::string q;
  (void)dbpg::AppendQuoted(q, text);
  return q;
}

// An expression of the configuration with the alias o of its objects made the column's own.
std::string OwnAlias(std::string_view expr, int64_t main) {
  // With main 7, "o.name" becomes "o7.name", the alias under which AddV2Column joins that column's
  // object.
  return global::ReplaceAll(expr, "o.", "o" + std::to_string(main) + ".");
}

std::string Build(std::string_view value, std::string_view further) {
  std::string out = "jsonb_build_object('value', ";
  out += value;
  out += further;
  out += ")";
  return out;
}

}  // namespace

V2ColumnEntry BuildV2Column(const V2ColumnRow& row, const ConfigParam& rec, const V2Query& q,
                            std::string_view queryBody) {
  V2ColumnEntry e;
  const ParamFace* face = rec.Face.empty() ? nullptr : &rec.Face.front();
  const std::string attr = "orc." + row.attrPrmt;
  const std::string m = "o" + std::to_string(row.idPrmtMain);
  const std::string dynamic = face ? face->ValueDynamic : "";
  const std::string faceValue = face && !face->Value.empty() ? OwnAlias(face->Value, row.idPrmtMain) : "";
  // The entry of a type that honours valueDynamic and the first face's value: the further keys
  // go with the face's value too (either), or only with the default value.
  auto entry = [&](bool honoursDynamic, const std::string& dflt, const std::string& either,
                   const std::string& withDefault) {
    // valueDynamic replaces the whole entry, so it has to yield the JSON object itself, while a
    // face value only fills the "value" member.
    if (honoursDynamic && !dynamic.empty()) return OwnAlias(dynamic, row.idPrmtMain);
    // A text column on attribute text1 gets 'value' and 'filter' from orc.text1 by default; with a
    // face value of "o.name" and main 7 it becomes jsonb_build_object('value', o7.name), without
    // the filter key.
    if (!faceValue.empty()) return Build(faceValue, either);
    return Build(dflt, either + withDefault);
  };
  const std::string linkValue = "coalesce(" + m + ".name, " + m + ".code_cond, " + m + ".code)";
  const std::string linkKeys = ", 'id', " + attr + ", 'text-decoration', case when " + m +
                               ".act = 2 then 'line-through' end, 'IsAccessClass', pobj.is_access_class(:userId::uuid, " +
                               m + ".id_obj)";
  e.build = true;
  switch (row.type) {
    case kTypeRowObject:
      e.clientType = "link";
      e.rowObject = true;
      e.objectJoin = row.ind == 1;
      // A face value of "-" keeps the column out of the select list, yet rowObject stays set, so
      // its menus are still collected.
      e.listed = !(face && face->Value == "-");
      e.entry = entry(true, linkValue, linkKeys, "");
      break;
    case kTypeText:
      e.clientType = rec.Multiline ? "multiline" : "text";
      e.entry = entry(true, attr, "", ", 'filter', " + attr);
      break;
    case kTypeNumber:
      // V2Engine::Column loads queryBody under this same condition; change both together, or the
      // entry is built around an empty subquery. Replacing the placeholder by orc.id_obj_rlt_cnt
      // ties the subquery to the current row.
      if (!rec.QuerySelect.empty() && dynamic.empty()) {
        e.clientType = "link";
        e.entry = "jsonb_build_object('id', " + row.attrPrmt + ", 'value', (select d.vl from (" +
                  global::ReplaceAll(queryBody, ":id_obj_rlt_cnt", "orc.id_obj_rlt_cnt") + ") d where id = " +
                  row.attrPrmt + "))";
        break;
      }
      e.clientType = "number";
      // With pseudoTreeV2 the raw number is the value; otherwise it is rounded and formatted text.
      // The filter and sum keys carry the raw number in both cases.
      e.entry = entry(true,
                      q.pseudoTreeV2 ? attr
                                     : "pglobal.num_sep(pglobal.numbertochar2(round(" + attr + ", " +
                                           std::to_string(face ? face->Sumcolumnround : 0) + ")))",
                      "", ", 'filter', " + attr + ", 'valueSumColumn', " + attr);
      break;
    case kTypeLink: {
      e.clientType = face && !face->Type.empty() ? face->Type : "link";
      e.objectJoin = row.ind == 1;
      // A link shown as plain text gets the name alone, without id, strike-through or access flag.
      e.entry = entry(true, linkValue, e.clientType == "text" ? "" : linkKeys, "");
      break;
    }
    case kTypeDate:
      e.clientType = "date";
      e.entry = entry(false, "to_char(" + attr + ", " + Literal(rec.Format.empty() ? "dd.mm.yyyy" : rec.Format) + ")",
                      "", ", 'filter', " + attr);
      break;
    case kTypeBool:
      e.clientType = "bool";
      e.entry = entry(false, attr, "", "");
      break;
    case kTypeFile:
      e.clientType = "file";
      e.entry = "jsonb_build_object('value', (select orig_file_name from linked_files lf where id = " + attr +
                "), 'id', " + attr + ")";
      break;
    case kTypeComposite:
      e.clientType = "";
      // Service tables have no descriptor: their composites get no organisation.
      e.entry = "pparam.composite(" + row.idPrmt + ", orc.id_obj_own, orc.id_obj_rlt_cnt, " +
                std::string(q.kind == kOwnerServ ? "NULL::uuid" : ":id_grown::uuid") + ", :userId::uuid)";
      break;
    case kTypeParamList:
      e.clientType = "objects";
      e.entry = Build("(select jsonb_agg(jsonb_build_object('id', p.id_prmt::text, 'label', case when pOwn.name is not "
                      "null then pOwn.name |+ '.' end |+ p.name)) from (select jsonb_array_elements_text(orc.struct1) "
                      "id_prmt) d inner join " + q.schema + " p on (p.id_prmt = d.id_prmt::bigint) left join " +
                          q.schema + " pOwn on (pOwn.id_prmt = p.id_prmt_own))",
                      ", 'filter', " + attr);
      break;
    case kTypeInterval:
      e.clientType = "interval";
      e.entry = Build("to_char(" + attr + ", 'dd.mm.yyyy')", ", 'filter', " + attr);
      break;
    case kTypeButton:
      e.clientType = "button";
      // The id is passed as a key that goes with either value, so a button keeps it when its face
      // brings its own value.
      e.entry = entry(false, "null", face && !face->ValueId.empty() ? ", 'id', " + face->ValueId : "", "");
      break;
    default:
      e.build = false;
  }
  return e;
}

void AddV2Column(V2Query& q, const V2ColumnRow& row, const ConfigParam& rec, const V2ColumnEntry& e) {
  // The join is made before the listed check, so an unlisted column still provides its alias. The
  // set admits each MAIN once, because PostgreSQL rejects a table alias used twice in one from
  // clause.
  if (e.objectJoin && q.joinedObjects.insert(row.idPrmtMain).second) {
    const std::string m = "o" + std::to_string(row.idPrmtMain);
    q.from += "\nleft join object " + m + " on (" + m + ".id_obj = orc." + row.attrPrmt + ")";
  }
  if (!e.listed) return;
  q.columns.insert_or_assign(row.idPrmt, rec);
  q.keys.push_back(row.idPrmt);
  q.types.insert_or_assign(row.idPrmt, e.clientType);
  q.innerSelect += ",\n" + e.entry + " as " + Quoted(row.idPrmt);
}

global::Expected<std::string> V2OrderText(std::string_view sortBy, bool sortDesc) {
  // Column 1 of the select is the row id, so 2 is the first built column.
  if (sortBy.empty()) return std::string("order by 2 ");
  std::string out = "order by ";
  if (auto st = dbpg::AppendIdentifier(out, sortBy); !st) return st.error();
  // Sorting by key 55 in descending order gives order by "55"->>'value' desc. The ->> operator
  // yields text, so values compare as text.
  out += "->>'value'";
  if (sortDesc) out += " desc";
  return out;
}

// The inner select is wrapped as d because a where clause cannot see the aliases of its own select
// list; outside, the filter and the order can name the column keys.
std::string V2PlainRowQuery(const V2Query& q) {
  return "select * from (\n" + q.innerSelect + "\n" + q.from + "\n" + q.base + ") d \n" + q.filter.text + "\n" + q.order;
}

// q.order is left out here, so any ordering has to come from tail.
std::string V2HeadRowQuery(const V2Query& q, std::string_view head, std::string_view tail) {
  std::string out(head);
  out += " from (" + q.innerSelect + "\n" + q.from + "\n" + q.base + ") d " + q.filter.text + " ";
  out += tail;
  return out;
}

// Answers no rows but still names the id and every key as result columns.
std::string V2EmptyRowQuery(const std::vector<std::string>& keys) {
  std::string out = "select null id";
  for (const auto& k : keys) out += ",jsonb_build_object('value', null) as" + Quoted(k);
  return out + " where 1 = 0";
}

}  // namespace tarvik::common
