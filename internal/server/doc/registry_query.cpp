/*
 * Builds the SQL of the registry from column definitions and the request's sorting and filters.
 * AddColumns lets a ColumnBuilder append each known column to the select lists, joins and types of
 * a RegistryQuery, and PlainStatement or FilteredStatement then wraps these pieces into one
 * statement. The caller must put BaseSubquery into q.from before adding columns, because the joins
 * are appended behind it and refer to its alias o. Cells are jsonb objects, so searching,
 * filtering and sorting read their members rather than plain values. Search and column filter
 * texts travel as parameters, not as part of the SQL.
 */
#include "internal/server/doc/registry_query.h"

#include <charconv>
#include <limits>

#include "gopkg/sanitize/sanitize.h"
#include "internal/server/common/cell_format.h"
#include "internal/server/common/search_pattern.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/render.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;
using global::ReplaceAll;

// A name as a quoted identifier. Names come from the database's definitions (a text there holds
// no NUL) or were matched against them.
std::string Q(std::string_view name) {
  std::string out;
  (void)dbpg::AppendIdentifier(out, name);
  return out;
}

// A stored format as a quoted literal.
std::string Lit(std::string_view text) {
  std::string out;
  (void)dbpg::AppendQuoted(out, text);
  return out;
}

// The display text of a cell: its "filter" member when it has one, else "value".
std::string CellText(const std::string& qn) {
  return qn + "->>(case when " + qn + "?'filter' then 'filter' else 'value' end)";
}

bool HasItems(const common::RuleList& list) { return list && !list->empty(); }

std::string FirstFaceValue(const ConfigParam& c) { return c.Face.empty() ? std::string() : c.Face.front().Value; }

// Builds one column of a known kind into q.
class ColumnBuilder {
public:
  // Definition, configuration and loader are kept by reference, so a builder lives no longer than
  // its step in AddColumns. The parameter id makes the aliases unique: id 42 gives op42, dict42,
  // orl42 and o42.
  ColumnBuilder(RegistryQuery& q, const RegistryDefinition& d, const ConfigParam& c, const LateralLoader& load)
      : q_(q), d_(d), c_(c), load_(load), id_(std::to_string(d.idPrmt)), qn_(Q(d.name)), attr_(d.attrPrmt) {}

  // The kinds listed here and in KnownKind must agree. One missing there is skipped before it gets
  // here; one missing here would add no column, yet AddColumns would still add a search expression
  // naming it.
  global::Status Build() {
    const std::string& t = d_.tblPrmt;
    if (t == "object") return Object();
    if (t == "op_num") return Number();
    if (t == "reestr") return Computed();
    if (t == "op_vl" || t == "op_text" || t == "op_file") return Value();
    if (t == "op_bool") return Flag();
    if (t == "op_time") return Timed(TimeExpr(), "date");
    if (t == "op_vl_dt") return Timed(DateTimeExpr(), "date");
    if (t == "op_interval") return Timed(IntervalExpr(), "");
    if (t == "object_relation") return Relation();
    return {};
  }

private:
  // For op_num and id 42 this gives "left join op_num op42 on (op42.id_prmt = 42 and op42.id_obj =
  // o.id_obj)". The left join keeps documents that have no value for the parameter.
  std::string J() const {
    return "\n left join " + d_.tblPrmt + " op" + id_ + " on (op" + id_ + ".id_prmt = " + id_ + " and op" + id_ +
           ".id_obj = o.id_obj)";
  }
  std::string Op() const { return "op" + id_ + "." + attr_; }
  // The outer list picks the cell by the name the inner list gives it, so both must be extended
  // together. The expression may bring further key and value pairs after its own, as Value does
  // with 'value_id'.
  void Entry(const std::string& e) {
    q_.outer += "," + qn_;
    q_.inner.push_back("jsonb_build_object('value', " + e + ") as " + qn_);
  }
  void SetType(std::string type) { q_.types[d_.name] = std::move(type); }
  // Puts a document id beside the column, so that a column named Client is accompanied by
  // id_Client in both select lists.
  void LinkIds(const std::string& source) {
    const std::string qid = Q("id_" + d_.name);
    q_.innerIds += ", " + source + ".id_obj as " + qid;
    q_.outerIds += ", " + qid;
  }
  // A face's value with the document's id for :id_obj.
  std::string FaceExpr(std::string fv) const { return " (" + ReplaceAll(fv, ":id_obj", "o.id_obj") + ")"; }

  global::Status Object() {
    if (c_.Ref) LinkIds("o");
    const bool date = d_.idDctType == common::kTypeDate;
    const std::string plain = " o." + attr_;
    const std::string dated = " to_char(o." + attr_ + ",'dd.mm.yyyy') ";
    std::string e;
    // A stored format wins over the default date format, and that in turn over a face. The
    // attribute "code" does not get the date type through a format.
    if (!c_.Format.empty()) {
      e = " to_char(o." + attr_ + "," + Lit(c_.Format) + ") ";
      if (date && attr_ != "code") SetType("date");
    } else if (date) {
      e = dated;
      SetType("date");
    } else if (attr_ != "code" && !c_.Face.empty()) {
      for (const auto& f : c_.Face)
        e += f.Value.empty() ? plain
                             : "(select " + ReplaceAll(f.Value, "o.", "o1.") + " from o o1 where o1.id_obj = o." +
                                   attr_ + ")";
    } else {
      e = plain;
    }
    Entry(e);
    return {};
  }

  global::Status Number() {
    SetType("number");
    q_.from += J();
    const std::string e = " op" + id_ + "." + attr_;
    // Without a column total the plain cell is enough.
    if (!c_.SumReestr) {
      Entry(e);
      return {};
    }
    // Every cell of the column also carries the column's total over the whole result.
    q_.outer += ",pglobal.jsonb_merge(" + qn_ +
                ", jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2((sum((" + qn_ +
                "->>'value')::numeric) over (order by 1)::text)),'[bs]'))) as " + qn_;
    // Entry would add the bare name to the outer list a second time, beside the merged cell of the
    // same name, so just the inner part is written here.
    q_.inner.push_back("jsonb_build_object('value', " + e + ") as " + qn_);
    return {};
  }

  global::Status Computed() {
    SetType(c_.TypeDynamic);
    q_.outer += "," + qn_;
    // The stored expression is the whole cell and is not wrapped in an object. It has to yield
    // jsonb itself, because CellText looks for the 'filter' member in it.
    q_.inner.push_back("(" + c_.QueryReestr + ") as " + qn_);
    for (const auto& [alias, t] : c_.QueryReestrTable) {
      // Only a lateral join takes effect; the text of any other is never used.
      if (q_.laterals.contains(alias) || t.Join != "left join lateral") continue;
      auto text = load_(t.Query);
      if (!text) return text.error();
      q_.laterals.emplace(alias, "left join lateral (" + *text + ") " + alias + " on true");
    }
    return {};
  }

  global::Status Value() {
    const bool currency = c_.Format == "currency";
    if (currency) SetType("number");
    if (c_.Type == common::kTypeFile) SetType("file");
    if (c_.Type == common::kTypePhoto) SetType("photo");
    const bool dict = HasItems(c_.Dictionary);
    std::string e;
    // The first match decides: a dynamic value, then the dictionary, the currency cast, the file
    // name and finally the bare attribute. The file branch closes the 'value' pair and adds the
    // stored id as 'value_id', which relies on Entry pasting the text into an argument list.
    if (!c_.ValueDynamic.empty())
      e = FaceExpr(c_.ValueDynamic);
    else if (dict)
      e = "dict" + id_ + ".value->>'value'";
    else if (currency)
      e = " " + Op() + "::numeric";
    else if (c_.Type == common::kTypeFile)
      e = "(select orig_file_name from linked_files lf where lf.id = nullify(" + Op() + ")::uuid), 'value_id', " + Op();
    else
      e = " " + Op();
    // This join must stand before the dictionary join, whose condition refers to its alias.
    q_.from += J();
    if (dict)
      q_.from += "\nleft join jsonb_array_elements(pparam.get_config(" + id_ + ")->'dict') dict" + id_ +
                 " on  (dict" + id_ + ".value->>'key' == op" + id_ + ".vl::text)";
    Entry(e);
    return {};
  }

  global::Status Flag() {
    SetType("text");
    q_.from += J();
    // A document without a stored flag has NULL here; NULL = true is not true, so it shows 'Нет'
    // like a stored false.
    Entry("case when " + Op() + " = true then 'Да' else 'Нет' end");
    return {};
  }

  std::string TimeExpr() const {
    if (!c_.Format.empty()) return "to_char(" + Op() + "::time," + Lit(c_.Format) + ")";
    // Seconds appear only when they are not zero: 09:30:00 shows as 09:30 and 09:30:15 in full.
    const std::string t = Op() + "::time";
    return "case when extract (second from " + t + ") = 0 then to_char(" + t + ", 'HH24:MI') else to_char(" + t +
           ", 'HH24:MI:SS') end";
  }
  std::string DateTimeExpr() const {
    if (!c_.Format.empty()) return "to_char(" + Op() + "," + Lit(c_.Format) + ")";
    return "to_char(" + Op() + ",'dd.mm.yyyy')";
  }
  std::string IntervalExpr() const {
    if (!c_.Format.empty()) return "to_char(" + Op() + "," + Lit(c_.Format) + ")";
    // Hours and minutes, with seconds when there are any, the interval's own text when it has
    // days. (Used as a format of to_char again, that text would fail the whole statement.)
    const std::string v = Op();
    // An interval of 02:30:00 shows as 02:30, while 1 day 02:30:00 has zero seconds but a day part
    // and is shown as its own text.
    return "case when extract (second from " + v + ") = 0 then case when extract (day from " + v +
           ") = 0 then to_char(" + v + ", 'HH24:MI') else " + v + "::text end else to_char(" + v +
           ", 'HH24:MI:SS') end";
  }

  // Time, date-time and interval columns: a face replaces the value and its join.
  global::Status Timed(const std::string& expr, std::string_view defaultType) {
    // The configured type takes the place of the caller's default. Intervals pass no default, so
    // their type is left alone even when one is configured.
    if (!defaultType.empty()) SetType(c_.TypeDynamic.empty() ? std::string(defaultType) : c_.TypeDynamic);
    if (!c_.Face.empty()) {
      Entry(FaceExpr(FirstFaceValue(c_)));
      return {};
    }
    q_.from += J();
    Entry(expr);
    return {};
  }

  global::Status Relation() {
    const std::string alias = "o" + id_;
    // The alias is replaced first and FaceExpr fills in :id_obj afterwards. In the other order the
    // inserted o.id_obj would itself become o42.id_obj and point to the related document instead
    // of the registry's own.
    std::string e = c_.Face.empty() ? "coalesce(" + alias + ".code_cond, " + alias + ".name)"
                                    : FaceExpr(ReplaceAll(FirstFaceValue(c_), "o.", alias + "."));
    LinkIds(alias);
    // The object join uses orl's member id, so it has to follow the relation join.
    q_.from += "\n left join object_relation orl" + id_ + " on (orl" + id_ + ".id_prmt = " + id_ + " and orl" + id_ +
               ".id_obj_own = o.id_obj)" + "\n left join object " + alias + " on (" + alias + ".id_obj = orl" + id_ +
               ".id_obj_mem)";
    Entry(e);
    return {};
  }

  RegistryQuery& q_;
  const RegistryDefinition& d_;
  const ConfigParam& c_;
  const LateralLoader& load_;
  std::string id_;
  std::string qn_;
  std::string attr_;
};

bool KnownKind(std::string_view t) {
  for (std::string_view k : {"object", "op_num", "reestr", "op_vl", "op_text", "op_file", "op_bool", "op_time",
                             "op_vl_dt", "op_interval", "object_relation"})
    if (t == k) return true;
  return false;
}

// The definition's own type, name and id are set before the stored options are read into the same
// record, and empty options leave just these. Options that do not parse return an error, which
// ends AddColumns and so the whole registry.
global::Expected<ConfigParam> MakeConfig(const RegistryDefinition& d) {
  ConfigParam c;
  c.Type = d.type;
  c.NamePrmt = d.name;
  c.IdPrmt = d.idPrmt;
  if (d.opt.empty()) return c;
  auto v = global::ParseJson(d.opt);
  if (!v) return v.error();
  if (auto problem = global::ReadRecord(*v, c)) return *problem;
  return c;
}

// "sortBy" without its "c"s as a number: 0 when it reads as none, saturated when too long.
int64_t SortNumber(std::string_view sortBy) {
  std::string digits;
  for (char ch : sortBy)
    if (ch != 'c') digits.push_back(ch);
  int64_t n = 0;
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, n);
  // Checked before the range: "c3" gives 3 and "c3x" gives 0. On overflow from_chars still
  // consumes the digits and leaves n unchanged, so a long run of digits passes this test and is
  // saturated by the next one.
  if (digits.empty() || p != end) return 0;
  if (ec == std::errc::result_out_of_range) return digits[0] == '-' ? 0 : std::numeric_limits<int64_t>::max();
  if (ec != std::errc()) return 0;
  return n;
}

// Also closes the subselect as d, so a caller must not add its own ") d". The order refers to o
// inside that subselect.
std::string SortTail(bool desc) { return desc ? " order by o.sort desc ) d" : " order by o.sort asc ) d"; }

std::string Head(const RegistryQuery& q) { return "select " + q.outer + q.outerIds; }

}  // namespace

// A column without an entry, or with an empty one such as a computed column with no configured
// type, counts as text.
std::string RegistryQuery::TypeOf(const std::string& name) const {
  auto it = types.find(name);
  return it == types.end() || it->second.empty() ? std::string("text") : it->second;
}

std::string RegistryQuery::InnerSelect() const {
  // Without columns the id alone, and a blank before the from clause that follows.
  std::string out = inner.empty() ? "select o.id_obj id " : "select o.id_obj id, ";
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i) out += "\n,";
    out += inner[i];
  }
  return out;
}

std::string RegistryQuery::Laterals() const {
  std::string out;
  for (const auto& [alias, text] : laterals) out += "\n" + text;
  return out;
}

std::string BaseSubquery(std::string_view visibility) {
  // The visibility text is pasted behind the last condition, so it must be empty or begin with its
  // own "and". The computed stage takes the name id_stage, and the stored one stays available as
  // id_stage_real.
  return "from (select id_obj,code,\"name\",acronym,id_cls,nn,rk,code_cond,act,old_code,fox_code,d1,d2,id_root,num,"
         "fix,id_inside,unit_cnt_inside,cnt_inside,id_grown,day_doc,id_obj_copyfrom,id_obj_razrab,id_obj_states_now,"
         "id_guid,day_action,id_obj_stts_now,id_guid2,sort,id_obj_old,pobj.current_etap(id_obj, id_stage) id_stage,"
         "id_root_old,id_execution, id_stage id_stage_real from object o where id_cls = :id_cls and act != 2 and "
         "o.id_grown in (:" +
         std::string(kRegistryOrgsParam) + ") " + std::string(visibility) + ") o";
}

std::string TotalStatement(std::string_view visibility) {
  // The conditions repeat those of BaseSubquery and must change together with them, or the total
  // would no longer match the rows shown.
  return "select count(*) as cnt_rows from object o where id_cls = :id_cls and act != 2 and o.id_grown in (:" +
         std::string(kRegistryOrgsParam) + ") " + std::string(visibility);
}

global::Status AddColumns(RegistryQuery& q, const std::vector<RegistryDefinition>& defs, const LateralLoader& load) {
  // The id takes position 0, so that the number in "c1" is directly the index of the first column
  // in configList.
  if (q.configList.empty()) {
    ConfigParam id;
    id.Type = common::kTypeText;
    id.NamePrmt = "id";
    q.configList.push_back(std::move(id));
  }
  for (const auto& d : defs) {
    // A skipped definition takes no position either: with op_num, an unknown kind and op_text,
    // "c2" means the op_text column.
    if (!KnownKind(d.tblPrmt)) continue;
    q.names.push_back(d.name);
    q.ids[d.name] = std::to_string(d.idPrmt);
    auto c = MakeConfig(d);
    if (!c) return c.error();
    q.configs.insert_or_assign(d.name, *c);
    q.configList.push_back(*c);
    // Set before Build, so a type chosen by the column's kind replaces it.
    if (c->Type == common::kTypeUrl) q.types[d.name] = "url";
    if (auto st = ColumnBuilder(q, d, *c, load).Build(); !st) return st;
    q.search.push_back(CellText(Q(d.name)));
  }
  return {};
}

std::string OrderText(const RegistryQuery& q, std::string_view sortBy, bool sortDesc) {
  // The number of real columns, without the id in front. With none there is nothing to sort by,
  // and the order is left out.
  const int64_t n = int64_t(q.configList.size()) - 1;
  if (sortBy.empty() || n < 1) return {};
  // Text that is no number, zero and negative numbers fall back to the first column.
  int64_t N = std::max<int64_t>(SortNumber(sortBy), 1);
  // Beyond the last column the number becomes a position in the select list: with 3 columns "c5"
  // gives "order by 6". The saturated maximum cannot be increased without overflow, so its
  // successor is written out as text.
  if (N > n) {
    const std::string pos = N == std::numeric_limits<int64_t>::max() ? "9223372036854775808" : std::to_string(N + 1);
    return " order by " + pos + (sortDesc ? " desc " : " asc ");
  }
  const ConfigParam& c = q.configList[size_t(N)];
  const std::string qn = Q(c.NamePrmt);
  std::string out;
  // Cells hold text, which would sort "10" before "9" and dates by their day, so both are
  // converted first. For numbers "1 234,5" becomes 1234.5.
  if (c.Type == common::kTypeDate)
    out = " order by pparam.to_date(" + qn + "->>'value')";
  else if (c.TypeDynamic == "number")
    out = " order by replace(replace(" + qn + "->>'value',',','.'),' ','')::numeric";
  else
    out = " order by " + qn + "->>'value'";
  return out + (sortDesc ? " desc" : " asc");
}

std::string PlainStatement(const RegistryQuery& q, const RegistryRequest& r) {
  std::string sql = Head(q) + " from (" + q.InnerSelect() + q.innerIds + q.from + "\n" + q.Laterals() + "\n";
  // Without a sort column the order is set inside the subselect, where o.sort is visible;
  // otherwise it follows outside, where the finished cells have their names.
  if (r.sortBy.empty()) return sql + SortTail(r.sortDesc);
  return sql + ") d" + OrderText(q, r.sortBy, r.sortDesc);
}

// Gives one condition for one column, or an empty text when there is nothing to compare. The
// operator is pasted into the SQL, but it can only be one of four fixed strings; the rest of the
// text goes through bind.
std::string CustomFilterCondition(const RegistryQuery& q, std::string_view column, std::string_view text,
                                  const std::function<std::string(std::string)>& bind) {
  const std::string fv = CellText(Q(column));
  const std::string lower = global::ToLowerUtf8(text);
  // A cell is a JSON object, whose text is never empty: emptiness is that of its display text.
  if (lower == "=пусто") return "(" + fv + " is null or " + fv + " = '')";
  if (lower == "!=пусто") return "(" + fv + " is not null and " + fv + " != '')";
  std::string op;
  std::string_view v = text;
  if (!v.empty() && (v[0] == '>' || v[0] == '<' || v[0] == '=')) {
    op = std::string(v.substr(0, 1));
    v.remove_prefix(1);
  } else if (v.starts_with("!=")) {
    op = "!=";
    v.remove_prefix(2);
  }
  auto c = q.configs.find(std::string(column));
  const bool number = c != q.configs.end() && c->second.Type == common::kTypeNumber;
  std::string value(v);
  // A decimal comma becomes a point, since the cast to numeric accepts no comma.
  if (number) value = ReplaceAll(sanitize::Float(value), ",", ".");
  if (number && !op.empty()) {
    // Returns before bind is called, so no parameter is registered for a condition that is
    // dropped.
    if (value.empty()) return {};
    return "(" + fv + ")::numeric " + op + " " + bind(value) + "::numeric";
  }
  // Stored true and false are compared as the words 'Да' and 'Нет', so the user can type what a
  // flag is called on the page.
  return "case " + fv + " when 'true' then 'Да' when 'false' then 'Нет' else " + fv + " end ilike " +
         bind(common::SearchPattern(value));
}

global::Expected<RegistryStatement> FilteredStatement(const RegistryQuery& q, const RegistryRequest& r) {
  RegistryStatement s;
  std::string array;
  for (size_t i = 0; i < q.search.size(); ++i) array += (i ? ", " : "") + q.search[i];
  // The brackets around it complete this to ARRAY[]::text[], because PostgreSQL cannot determine
  // the type of a bare empty array.
  if (q.search.empty()) array = "]::text[";  // no column: an empty list of texts
  // The columns are built one level deeper, since a where clause cannot use names given in its own
  // select list. o.sort is carried along because SortTail orders by it outside that level.
  s.sql = Head(q) + "\n from\n  ( with s as (select o.* , ARRAY[" + array + "] id_\n  from (\n" + q.InnerSelect() +
          "\n, o.sort" + q.innerIds + "\n" + q.from + q.Laterals() + ") o) select * from s o  ";
  // Tells whether a where clause already exists, so that the next condition begins with "and"
  // instead of "where".
  bool written = false;
  if (!r.filter.empty()) {
    // The display texts of a row are unfolded into lines, and one match in any column is enough.
    // The characters '[bs]' are removed before comparing.
    s.sql += " where exists (select 1 from (select replace(unnest (id_),'[bs]','') t) d where d.t ilike :" +
             std::string(kRegistrySearchParam) + ")";
    s.params.insert_or_assign(std::string(kRegistrySearchParam), common::SearchPattern(r.filter));
    written = true;
  }
  int n = 0;
  // The counter is shared by all column filters, so their parameters get distinct names ending in
  // 1, 2 and so on.
  auto bind = [&](std::string value) {
    std::string name = std::string(kRegistryFilterParamPrefix) + std::to_string(++n);
    s.params.insert_or_assign(name, std::move(value));
    return ":" + name;
  };
  if (r.customFilter) {
    for (const auto& [key, text] : *r.customFilter) {
      const std::string column(common::CutSumLabel(key));
      // The key comes from the request, so a name without a matching column is refused before it
      // can get into the statement.
      if (!q.configs.contains(column)) return global::Error("фильтр по неизвестной колонке реестра: " + key);
      const std::string cond = CustomFilterCondition(q, column, text, bind);
      if (cond.empty()) continue;
      s.sql += (written ? " and " : " where ") + cond;
      written = true;
    }
  }
  if (r.hardFilter) {
    // The hard filter adds its own conditions and is told through written whether a where clause
    // already stands before them.
    auto hard = common::GetHardFilter(*r.hardFilter, written, &q.names, true,
                                      r.extendedFilter ? *r.extendedFilter : common::ExtendedFilter{}, q.ids);
    s.sql += hard.fragment;
    for (auto& [name, value] : hard.params) s.params.insert_or_assign(name, value);
  }
  // Here o is the alias of s, whose sort column comes from the ", o.sort" added above.
  if (r.sortBy.empty())
    s.sql += "\n" + SortTail(r.sortDesc);
  else
    s.sql += "\n ) d" + OrderText(q, r.sortBy, r.sortDesc);
  return s;
}

}  // namespace tarvik::doc
