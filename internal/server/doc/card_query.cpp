/*
 * Builds the SQL text that reads a document's header values; nothing here runs a statement.
 * HeaderRow::Read takes a parameter's storage table, column and type from a result row,
 * HeaderMember picks a builder by the table, and the builders hand their expressions to Select,
 * which gives them the same four columns. ValueQuery then unites the members, so one expression
 * that fails in the database fails the whole query. Builders that call ApplyFaces also change the
 * configuration record, so its TypeDynamic and Readonly are settled only after HeaderMember has
 * run. For an op_num link, SelectionTitle has to be asked first, because the member embeds that
 * text's body.
 */
#include "internal/server/doc/card_query.h"

#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;
using common::ParamFace;

// The document's own row is aliased od because o is the name of the linked object, which
// configured face values may refer to. A from clause that ends in this text must define od.
constexpr std::string_view kDocumentRow = " where od.id_obj = :id_obj::uuid";

// Bytes from 0x80 up count as identifier characters because PostgreSQL accepts non-ASCII letters
// in unquoted names, and UTF-8 writes those letters with such bytes.
bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

using global::ReplaceAll;

// A configured text as a quoted literal (formats and separators).
std::optional<std::string> Literal(std::string_view text) {
  std::string out;
  // When the text cannot be quoted the callers give up the whole member rather than write the raw
  // text into the SQL.
  if (!dbpg::AppendQuoted(out, text)) return std::nullopt;
  return out;
}

// The four columns of a member; vl, vl_id and act are SQL expressions ("null" for none).
std::string Select(int64_t id, std::string_view vl, std::string_view vlId, std::string_view act,
                   std::string_view from) {
  // The parentheses let a builder pass a complete scalar subquery, such as "select
  // string_agg(...)", as vl. The casts keep the column types alike between members, even where an
  // expression is just null, and union all depends on that.
  std::string s = "select " + std::to_string(id) + "::bigint as id_prmt, (";
  s += vl;
  s += ")::text as vl, (";
  s += vlId;
  s += ")::text as vl_id, (";
  s += act;
  s += ")::text as act";
  s += from;
  return s;
}

// The value's own row of an op_* table, alias tbl.
std::string StoredRow(const HeaderRow& r) {
  // A parameter without a stored value yields no row at all, so it is absent from the result
  // instead of showing up with a null.
  return " from " + r.Table + " tbl where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = " + std::to_string(r.Id);
}

std::optional<std::string> ObjectMember(const HeaderRow& r, ConfigParam& record) {
  const std::string& c = r.Column;
  switch (r.Type) {
    case common::kTypeClass:
      return Select(r.Id, "cl.name", "null", "null",
                    std::string(" from o od join classification cl on cl.id_cls = od.id_cls") + std::string(kDocumentRow));
    case common::kTypeLink: {
      // The inner join drops the row when the column is null or points to no row of o, so an unset
      // link is simply absent from the result.
      const std::string from = " from o od join o on o.id_obj = od." + c + std::string(kDocumentRow);
      if (record.Face.empty()) return Select(r.Id, "o.code", "o.id_obj", "o.act", from);
      const ParamFace& f = ApplyFaces(record);
      return Select(r.Id, FaceValue(f, "o.code_cond"), "o.id_obj", "o.act", from);
    }
    case common::kTypeDate: {
      auto format = Literal(record.Format.empty() ? "dd.mm.yyyy" : record.Format);
      if (!format) return std::nullopt;
      return Select(r.Id, "to_char(od." + c + ", " + *format + ")", record.Format.empty() ? "od.id_obj" : "null", "null",
                    " from object od" + std::string(kDocumentRow));
    }
    case common::kTypeJsonText:
      // Strips the quotes of the JSON text: a stored string "abc" reads abc. Quotes inside the
      // value go as well.
      return Select(r.Id, "replace(od." + c + "::text, '\"', '')", "null", "null",
                    " from object od" + std::string(kDocumentRow));
    default:
      return Select(r.Id, "od." + c, "od.id_obj", "od.act", " from object od" + std::string(kDocumentRow));
  }
}

std::optional<std::string> TextMember(const HeaderRow& r, ConfigParam& record) {
  if (r.Type == common::kTypeLink) {
    // A dictionary takes precedence over faces. The stored key is looked up in the parameter's own
    // configuration, and the left join from p keeps the row when nothing is stored, with a null
    // key as vl_id.
    if (record.Dictionary && !record.Dictionary->empty())
      return Select(r.Id, "pglobal.jsonb_search_object_by_key_and_value(p.config->'dict', 'key', tbl.vl)->>'value'",
                    "tbl.vl", "null",
                    " from p left join " + r.Table +
                        " tbl on tbl.id_obj = :id_obj::uuid and tbl.id_prmt = p.id_prmt where p.id_prmt = " +
                        std::to_string(r.Id));
    if (!record.Face.empty()) {
      const ParamFace& f = ApplyFaces(record);
      return Select(r.Id, FaceValue(f, "null"), "tbl.vl", "null", StoredRow(r));
    }
    return Select(r.Id, "tbl.vl", "tbl.vl", "null", StoredRow(r));
  }
  // This dynamic value is an expression over the document's row in o, so it does not depend on a
  // value being stored in r.Table. In FileMember the same setting holds a complete select instead.
  if (!record.ValueDynamic.empty())
    return Select(r.Id, record.ValueDynamic, "null", "null", std::string(" from o where o.id_obj = :id_obj::uuid"));
  return Select(r.Id, "tbl.vl", "null", "null", StoredRow(r));
}

std::optional<std::string> NumberMember(const HeaderRow& r, ConfigParam& record, std::string_view body) {
  // The stored number is matched against the id column of the selection body, and the column named
  // by NamePrmt becomes the text: a stored 7 shows that column of the row with id 7. The limit is
  // needed because PostgreSQL raises an error when a scalar subquery returns two rows. The body
  // must not be empty, or the derived table would have no select in it.
  if (record.Type == common::kTypeLink) {
    std::string name;
    if (!dbpg::AppendIdentifier(name, record.NamePrmt)) return std::nullopt;
    std::string vl = "select q." + name + "::text from (";
    vl += body;
    vl += ") q where q.id::text = tbl.vl::text limit 1";
    return Select(r.Id, vl, "tbl.vl", "null", StoredRow(r));
  }
  // The from clause has only tbl, so a face that names o.id_obj would not resolve;
  // BindDocumentInFace puts the bound id there. The last face is used without ApplyFaces, so the
  // record's TypeDynamic and Readonly stay as they were.
  if (!record.Face.empty())
    return Select(r.Id, BindDocumentInFace(FaceValue(record.Face.back(), "tbl.vl::text")), "null", "null",
                  StoredRow(r));
  return Select(r.Id, "tbl.vl", "null", "null", StoredRow(r));
}

// "op_time", "op_vl_dt" and "op_interval": the first face alone, else the stored value
// formatted by the configuration's format or the kind's own rule.
std::optional<std::string> MomentMember(const HeaderRow& r, const ConfigParam& record, std::string_view dflt) {
  // With a face the select has no from clause: it gives one row even when nothing is stored, and
  // the face can reach the document only through the bound id.
  if (!record.Face.empty())
    return Select(r.Id, BindDocumentInFace(FaceValue(record.Face.front(), "null")), "null", "null", "");
  const std::string col = "tbl." + r.Column;
  if (!record.Format.empty()) {
    auto format = Literal(record.Format);
    if (!format) return std::nullopt;
    const std::string value = r.Table == "op_time" ? col + "::time" : col;
    return Select(r.Id, "to_char(" + value + ", " + *format + ")", "null", "null", StoredRow(r));
  }
  // The $ in the default rule stands for the column, so "to_char($, 'dd.mm.yyyy')" on column vl
  // becomes "to_char(tbl.vl, 'dd.mm.yyyy')".
  return Select(r.Id, ReplaceAll(dflt, "$", col), "null", "null", StoredRow(r));
}

// Seconds are shown only when there are some: 14:30:00 reads 14:30, while 14:30:05 stays 14:30:05.
constexpr std::string_view kTimeDefault =
    "case when extract(second from $::time) = 0 then to_char($::time, 'HH24:MI') else to_char($::time, 'HH24:MI:SS') end";
constexpr std::string_view kDateDefault = "to_char($, 'dd.mm.yyyy')";
// 03:15:00 reads 03:15. An interval of 2 days 03:00:00 has no seconds but has days, which HH24:MI
// would lose, so it falls to PostgreSQL's own text form.
constexpr std::string_view kIntervalDefault =
    "case when extract(second from $) = 0 and extract(day from $) = 0 then to_char($, 'HH24:MI')"
    " when extract(second from $) = 0 then $::text else to_char($, 'HH24:MI:SS') end";

std::optional<std::string> FileMember(const HeaderRow& r, const ConfigParam& record) {
  // The dynamic value must be a select with the columns vl and id, since it is wrapped as a
  // derived table and read by those names.
  if (!record.ValueDynamic.empty())
    return Select(r.Id, "vd.vl", "vd.id", "null", " from (" + record.ValueDynamic + ") vd");
  return Select(r.Id, "lf.orig_file_name", "lf.id", "null",
                " from " + r.Table + " tbl join linked_files lf on lf.id = tbl.filename::uuid"
                " where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = " + std::to_string(r.Id));
}

// The stored array's elements in order (columns vl and n); a face value may name vl.
std::string ArrayElements(const HeaderRow& r) {
  // The ordinality n is the element's position in the array. The aggregates sort by it, because
  // SQL promises no row order otherwise. An empty or null array gives no elements.
  return " from (select e.vl, e.n from " + r.Table +
         " tbl, unnest(tbl.vl) with ordinality e(vl, n) where tbl.id_obj = :id_obj::uuid and tbl.id_prmt = " +
         std::to_string(r.Id) + ") a";
}

std::optional<std::string> ArrayMember(const HeaderRow& r, const ConfigParam& record) {
  const ParamFace* f = record.Face.empty() ? nullptr : &record.Face.front();
  // An "objects" array becomes one JSON array of id and label pairs, which the walk parses back
  // into the node's value. Elements without a row in o fall out through the inner join. As the
  // aggregate is a scalar subquery with no outer from, an array without elements gives one row
  // with a null vl.
  if (f && f->Type == "objects") {
    const std::string label = FaceValue(*f, "o2.name");
    return Select(r.Id,
                  "select jsonb_agg(jsonb_build_object('id', a.vl, 'label', " + label + ") order by a.n)::text" +
                      ArrayElements(r) + " join o o2 on o2.id_obj = a.vl::uuid",
                  "null", "null", "");
  }
  // The default separator is a single backslash, so the elements a and b read a\b.
  auto separator = Literal(!f || f->Separator.empty() ? "\\" : f->Separator);
  if (!separator) return std::nullopt;
  const std::string value = f ? FaceValue(*f, "a.vl") : "a.vl";
  return Select(r.Id, "select string_agg((" + value + ")::text, " + *separator + " order by a.n)" + ArrayElements(r),
                "null", "null", "");
}

std::optional<std::string> RelationMember(const HeaderRow& r, ConfigParam& record) {
  const std::string where =
      " where orl.id_obj_own = :id_obj::uuid and orl.id_prmt = " + std::to_string(r.Id);
  // Without a face the text comes from the member object, so a relation whose object has no row in
  // o is dropped. With a face the left join below keeps it, since the face may compute its text
  // without o.
  if (record.Face.empty())
    return Select(r.Id, "o.code_cond", "orl.id_obj_mem", "o.act",
                  " from " + r.Table + " orl join o on o.id_obj = orl.id_obj_mem" + where);
  const ParamFace& f = ApplyFaces(record);
  return Select(r.Id, FaceValue(f, "o.code_cond"), "orl.id_obj_mem", "o.act",
                " from " + r.Table + " orl left join o on o.id_obj = orl.id_obj_mem" + where);
}

std::optional<std::string> RelationTableMember(const HeaderRow& r, ConfigParam& record) {
  const std::string from =
      " from " + r.Table +
      " orl join object_relation_count orc on orc.id_obj_rlt_cnt = orl.id_obj_rlt_cnt"
      " where orl.id_obj_own = :id_obj::uuid and orl.id_prmt = " + std::to_string(r.Id);
  std::string vl = "orc.position::text";
  // The placeholder :id_obj_rlt_cnt is not among the bound values, so a face that uses it is given
  // the document id instead.
  if (!record.Face.empty()) vl = ReplaceAll(FaceValue(ApplyFaces(record), vl), ":id_obj_rlt_cnt", ":id_obj");
  return Select(r.Id, vl, "orc.id_obj_own", "null", from);
}

}  // namespace

std::string FaceValue(const ParamFace& f, std::string_view dflt) {
  return f.Value.empty() ? std::string(dflt) : f.Value;
}

// A later face replaces the client type, but Readonly is never taken back: a "dynamic" face
// without Ref followed by one of type "date" leaves "date" and read-only. The result refers into
// record.Face, so it holds only while that list is unchanged.
const ParamFace& ApplyFaces(ConfigParam& record) {
  for (const auto& f : record.Face) {
    if (f.Type == "dynamic") {
      record.TypeDynamic = f.Ref ? "link" : "text";
      record.Readonly = true;
    } else {
      record.TypeDynamic = f.Type;
    }
  }
  return record.Face.back();
}

HeaderRow HeaderRow::Read(const dbpg::Conn& conn, int row) {
  // Columns are read by number, so a change in the order of the query's columns silently shifts
  // the fields. Rows and columns count from 1.
  HeaderRow r;
  r.Table = conn.Vls(row, 1);
  r.Column = conn.Vls(row, 2);
  r.Id = conn.Vli64(row, 3);
  r.Type = conn.Vli64(row, 4);
  r.Visible = conn.Vlb(row, 6);
  r.Bind = conn.Vli64(row, 7);
  r.Config = conn.Vls(row, 8);
  return r;
}

std::optional<std::string> SelectionTitle(const HeaderRow& row, const ConfigParam& record) {
  // This condition must stay the same as the link branch of NumberMember, which is the one that
  // embeds the body.
  if (row.Table == "op_num" && record.Type == common::kTypeLink) return record.QuerySelect;
  return std::nullopt;
}

std::optional<std::string> HeaderMember(const HeaderRow& row, ConfigParam& record, int64_t clsId,
                                        std::string_view selectionBody) {
  const std::string& t = row.Table;
  if (t == "object") return ObjectMember(row, record);
  if (t == "op_vl" || t == "op_text") return TextMember(row, record);
  if (t == "op_num") return NumberMember(row, record, selectionBody);
  if (t == "op_time") return MomentMember(row, record, kTimeDefault);
  if (t == "op_vl_dt") return MomentMember(row, record, kDateDefault);
  if (t == "op_interval") return MomentMember(row, record, kIntervalDefault);
  if (t == "op_bool") return Select(row.Id, "tbl.vl", "null", "null", StoredRow(row));
  if (t == "op_file") return FileMember(row, record);
  if (t == "op_array") return ArrayMember(row, record);
  if (t == "object_relation") return RelationMember(row, record);
  if (t == "classification_object")
    return Select(row.Id, "cl.name", "null", "null",
                  " from classification cl where cl.id_cls = " + std::to_string(clsId));
  if (t == "object_relation_table") return RelationTableMember(row, record);
  return std::nullopt;
}

std::string OwnerMember() {
  return Select(0, "og.code_cond", "null", "null",
                " from object od join object og on og.id_obj = od.id_grown" + std::string(kDocumentRow));
}

// Two members a and b give "(a) union all (b)". Nothing is sorted or made unique, so rows have to
// be matched to parameters by id_prmt.
std::string ValueQuery(const std::vector<std::string>& members, std::string_view separator) {
  std::string q;
  for (const auto& m : members) {
    if (!q.empty()) q += separator;
    q += "(" + m + ")";
  }
  return q;
}

std::string BindDocumentInFace(std::string_view text) {
  constexpr std::string_view kWord = "o.id_obj";
  std::string out;
  size_t start = 0;
  for (size_t p; (p = text.find(kWord, start)) != std::string_view::npos;) {
    const size_t end = p + kWord.size();
    // A match counts only when it is not part of a longer name. In "f(o.id_obj)" it is replaced;
    // "o.id_obj_own" is kept because an underscore follows, "foo.id_obj" because a letter
    // precedes, and "x.o.id_obj" because of the dot.
    const bool whole = (p == 0 || (!IdentChar(text[p - 1]) && text[p - 1] != '.' && text[p - 1] != '"')) &&
                       (end == text.size() || !IdentChar(text[end]));
    out.append(text.substr(start, p - start));
    out += whole ? std::string_view(":id_obj::uuid") : kWord;
    start = end;
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace tarvik::doc
