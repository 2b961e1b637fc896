// Engine v1's compound, time and button columns: a range as its four parts, flags, lists of
// documents, rows and parameters, stored files, composite values, passwords, qualified parameter
// names, times, intervals, dates with time, and buttons.

#include <array>

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_columns.h"
#include "pkg/global/convert.h"

namespace tarvik::doc {
using common::ConfigParam;

namespace {

// Default captions of the four parts, used when the column has no faces. Their order is that of
// the part number 1 to 4 passed to pparam.param_range.
constexpr std::array<std::string_view, 4> kRangeParts{"оп1", "знач1", "оп2", "знач2"};

// The select item of a value read straight from column attr of orc. The text opens with its own
// comma, so it can follow any earlier item; qkey must already be quoted.
std::string StoredValueItem(std::string_view attr, std::string_view qkey) {
  return "\n,jsonb_build_object('value', orc." + std::string(attr) + ") as " + std::string(qkey);
}

}  // namespace

// One parameter becomes four columns. The whole parameter's id enters ids first, then the four
// part ids; c is one record changed from part to part, so what a part must not inherit has to be
// set anew before its Store.
void ColumnLoop::Range(const ColumnRow& r, ConfigParam& c) {
  const std::string& id = r.idPrmt;
  q_.ids.push_back(id);
  // IdPrmtRange keeps the parameter's own id for all four parts, because IdPrmt is overwritten
  // below with the part number.
  c.IdPrmt = c.IdPrmtRange = global::ToInt64(id);
  std::array<std::string, 4> parts;
  for (size_t i = 0; i < parts.size(); ++i) {
    // With faces present, a part without a caption takes the caption of the part before it.
    // Captions "from", "", "to" on three faces give "from", "from", "to", "to"; a first face
    // without a caption leaves part one empty.
    if (c.Face.empty())
      parts[i] = kRangeParts[i];
    else if (i < c.Face.size() && !c.Face[i].Caption.empty())
      parts[i] = c.Face[i].Caption;
    else
      parts[i] = i == 0 ? std::string() : parts[i - 1];
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string part = HeldKey(parts[i]), qpart = QuoteKey(part), n = std::to_string(i + 1);
    q_.innerSelect += "\n,pparam.param_range(" + id + ", orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, "
                      ":userId::uuid, " + n + ") as " + qpart;
    q_.names.push_back(qpart);
    q_.outer.push_back(qpart);
    // For parameter 57 the second part asks param_range for part 2, is stored with IdPrmt 2 and
    // IdPrmtRange 57, and is registered as "57_2".
    c.IdPrmt = static_cast<int64_t>(i + 1);
    // Past the last face the style is cleared; otherwise the part would keep the style of the part
    // before it.
    c.Style = i < c.Face.size() ? c.Face[i].Style : common::TextMap{};
    q_.Store(part, c);
    q_.AddParameters(part, id + "_" + n);
    q_.ids.push_back(id + "_" + n);
  }
}

void ColumnLoop::YesNo(const ColumnRow& r, ConfigParam& c) {
  // A caption query naming the column otherwise names it so throughout (its item, search, field).
  const std::string& id = r.idPrmt;
  const std::string key = Key(c, r.name);
  const std::string qkey = QuoteKey(key);
  // The loop's copy of the configuration is under the column's own name, so a differing key needs
  // a second entry, made from that same copy, or the field would be without a configuration under
  // the name the statement returns.
  if (key != HeldKey(r.name)) {
    q_.Store(key, current_);
    q_.AddParameters(key, id);
  }
  q_.ids.push_back(id);
  if (c.Face.empty()) q_.innerSelect += StoredValueItem(r.attrPrmt, qkey);
  for (const auto& f : c.Face) {
    // A face's Value replaces the stored attribute. A face with just ValueSumColumn keeps the
    // attribute as its value and adds the sum value beside it; a face with neither gives the same
    // item as a column without faces.
    if (!f.Value.empty())
      q_.innerSelect += "\n,jsonb_build_object('value', " + f.Value +
                        (f.ValueSumColumn.empty() ? std::string() : ", 'valueSumColumn', " + f.ValueSumColumn) +
                        ") as " + qkey;
    else if (!f.ValueSumColumn.empty())
      q_.innerSelect += "\n,jsonb_build_object('value', orc." + r.attrPrmt + ", 'valueSumColumn', " +
                        f.ValueSumColumn + ") as " + qkey;
    else
      q_.innerSelect += StoredValueItem(r.attrPrmt, qkey);
  }
  // The search runs on the words for yes and no, not on true and false. A null value fails the
  // comparison and so is searched as "Нет".
  q_.search.push_back(" case when " + SearchFilterForm(key) + " = 'true' then 'Да' else 'Нет' end");
  q_.names.push_back(qkey);
  // SumColumn registers the outer item itself, so the plain one is left out here to keep the
  // column from appearing twice.
  if (c.SumColumn)
    SumColumn(key, id, c.SumColumnRound, "");
  else
    q_.outer.push_back(qkey);
  PseudoTree(id, key, false, c);
}

void ColumnLoop::Documents(const ColumnRow& r, const ConfigParam& c) {
  const std::string name = HeldKey(r.name);
  q_.ids.push_back(r.idPrmt);
  // The array of ids becomes one text: '/|\' parts an id from its name and '/||\' parts the
  // entries, as in a1/|\Act/||\b2/|\Order. The inner join drops ids that have no object, and an
  // empty array gives a null value.
  q_.innerSelect += "\n,jsonb_build_object('value', (select string_agg(o.id_obj::text|+'/|\\'|+o.name, '/||\\') "
                    "from (select unnest(orc." + r.attrPrmt + ") id_obj) d inner join object o on (o.id_obj = "
                    "d.id_obj))) as " + QuoteKey(name);
  Lists(name, SearchValueForm(name));
  PseudoTree(r.idPrmt, name, false, c);
}

void ColumnLoop::File(const ColumnRow& r, const ConfigParam& c) {
  const std::string name = HeldKey(r.name);
  q_.ids.push_back(r.idPrmt);
  // The attribute holds the id of the stored file. It goes out beside the name, so the id is still
  // there when no linked_files row matches and the name is null.
  q_.innerSelect += "\n,jsonb_build_object('value', (select orig_file_name from linked_files lf where id = orc." +
                    r.attrPrmt + "), 'id', orc." + r.attrPrmt + ") as " + QuoteKey(name);
  Lists(name, SearchFilterForm(name));
  PseudoTree(r.idPrmt, name, false, c);
}

void ColumnLoop::CompositeValue(const ColumnRow& r, ConfigParam& c) {
  const std::string name = HeldKey(r.name);
  const std::string qname = QuoteKey(name);
  q_.ids.push_back(r.idPrmt);
  c.IdPrmtRange = global::ToInt64(r.idPrmt);
  // The configuration is stored again because IdPrmtRange has just changed, and current_ is moved
  // on to the new copy so that later steps share it.
  current_ = q_.Store(name, c);
  q_.innerSelect += "\n,pparam.composite(" + r.idPrmt +
                    ", orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, :userId::uuid) as " + qname;
  // The two lists are filled directly, not through Lists, since this column has no search item.
  q_.names.push_back(qname);
  q_.outer.push_back(qname);
}

void ColumnLoop::Password(const ColumnRow& r) {
  const std::string name = HeldKey(r.name);
  q_.ids.push_back(r.idPrmt);
  q_.innerSelect += StoredValueItem(r.attrPrmt, QuoteKey(name));
  Lists(name, SearchFilterForm(name));
}

void ColumnLoop::QualifiedName(const ColumnRow& r, ConfigParam& c) {
  // As the flag column: a caption query's name serves for the items, the search and the field.
  const std::string key = Key(c, r.name);
  const std::string qkey = QuoteKey(key);
  if (key != HeldKey(r.name)) {
    q_.Store(key, current_);
    q_.AddParameters(key, r.idPrmt);
  }
  q_.ids.push_back(r.idPrmt);
  // Without a face the text is the owner's name, a dot and the parameter's name. The case has no
  // else and the owner may be missing, so parts can be null; the operator || would then make the
  // whole text null, which is why |+ must stay.
  if (c.Face.empty())
    q_.innerSelect += "\n,jsonb_build_object('value', (select (case when p.id_dct_type = 14999 then '(отчет) ' "
                      "end)|+(select p1.name|+'.' from p p1 where p1.id_prmt = p.id_prmt_own)|+p.name from p where "
                      "id_prmt = orc." + r.attrPrmt + ")) as " + qkey;
  for (const auto& f : c.Face) q_.innerSelect += "\n,jsonb_build_object('value', " + f.Value + ") as " + qkey;
  Lists(key, SearchTextForm(key));
}

void ColumnLoop::RowList(const ColumnRow& r, const ConfigParam& c) {
  // Only the first face counts, and it must be of type "orc". Otherwise the column adds nothing to
  // the statement, not even its id.
  if (c.Face.empty() || c.Face.front().Type != "orc") return;
  const auto& f = c.Face.front();
  const std::string name = HeldKey(r.name);
  // The face's Value is the bare name of a column of orc, since it is put after "orc_orc."; an
  // expression would not fit here. Entries use the same two separators as the list of documents.
  q_.innerSelect += "\n,jsonb_build_object('value', (select string_agg(orc_orc.id_obj_rlt_cnt::text|+'/|\\'|+orc_orc." +
                    f.Value + "::text, '/||\\') from orc orc_orc where orc_orc.id_obj_rlt_cnt in (select unnest(orc." +
                    r.attrPrmt + ")))) as " + QuoteKey(name);
  Lists(name, SearchValueForm(name));
  if (q_.pseudoTree) {
    // In a pseudo tree the column is listed under its face's id, or under its own when the face
    // has none.
    const std::string faceId = f.IdPrmt.empty() ? r.idPrmt : f.IdPrmt;
    q_.ids.push_back(faceId);
    PseudoTree(faceId, name, false, c);
  }
  q_.ids.push_back(r.idPrmt);
}

void ColumnLoop::TimeValue(const ColumnRow& r, const ConfigParam& c) {
  const std::string& id = r.idPrmt;
  const std::string key = Key(c, r.name);
  const std::string qkey = QuoteKey(key);
  const std::string& attr = r.attrPrmt;
  q_.Store(key, current_);
  q_.AddParameters(key, id);
  q_.ids.push_back(id);
  std::string value;
  // Time and interval columns take no notice of faces; a face's Value serves just the remaining
  // type, date with time. There, without face or Format, the item is to_char(orc.attr, 'DD.MM.YYYY
  // HH24:MI:SS').
  if (r.type == common::kTypeTime)
    value = "to_char(orc." + attr + "::time, '" + (c.Format.empty() ? std::string("HH24:MI:SS") : c.Format) + "')";
  else if (r.type == common::kTypeInterval)
    value = "orc." + attr + "::text";
  else if (!c.Face.empty() && !c.Face.front().Value.empty())
    value = c.Face.front().Value;
  else
    value = "to_char(orc." + attr + ", '" + (c.Format.empty() ? std::string("DD.MM.YYYY HH24:MI:SS") : c.Format) + "')";
  q_.innerSelect += "\n, jsonb_build_object('value', " + value + ") as " + qkey;
  Lists(key, SearchFilterForm(key));
  PseudoTree(id, key, false, c);
}

void ColumnLoop::ParamList(const ColumnRow& r) {
  const std::string name = HeldKey(r.name);
  q_.ids.push_back(r.idPrmt);
  // Names are squeezed into one word per parameter: id 12, "UNIT PRICE" owned by "ORDER LINES",
  // becomes 12/|\OrderLines.UnitPrice. The ids come out of the jsonb array as text, hence the cast
  // to bigint, and the left join keeps parameters that have no owner.
  q_.innerSelect +=
      "\n,jsonb_build_object('value', (select string_agg(p.id_prmt::text|+'/|\\'|+case when pown.name is not null then "
      "replace(initcap(lower(pOwn.name)),' ','')|+'.' end|+replace(initcap(lower(p.name)),' ',''), '/||\\') from "
      "(select jsonb_array_elements_text(orc." + r.attrPrmt + ") id_prmt) d inner join p on (p.id_prmt = "
      "d.id_prmt::bigint) left join p pOwn on (pOwn.id_prmt = p.id_prmt_own))) as " + QuoteKey(name);
  Lists(name, SearchValueForm(name));
}

void ColumnLoop::Button(const ColumnRow& r, ConfigParam& c) {
  if (c.Face.empty()) return;
  const auto& f = c.Face.front();
  const std::string name = HeldKey(r.name);
  const std::string qname = QuoteKey(name);
  Lists(name, SearchFilterForm(name));
  // The icon has to be set before Store, or the stored configuration would lack it.
  c.Icon = f.Icon;
  current_ = q_.Store(name, c);
  q_.ids.push_back(r.idPrmt);
  const std::string& v = f.Value;
  const std::string& vid = f.ValueId;
  std::string item;
  // The item depends on which of value and id the face gives. With both and ButtonIsNoDocument
  // set, the choice is made per row: a null id gives a plain button, any other id a read-only link
  // with the user's access to it.
  if (vid.empty())
    item = "jsonb_build_object('value', " + (v.empty() ? std::string("null") : v) + ")";
  else if (v.empty())
    item = "jsonb_build_object('value', null, 'id', " + vid + ")";
  else if (!c.ButtonIsNoDocument)
    item = "jsonb_build_object('value', " + v + ", 'id', " + vid + ")";
  else
    item = "case when " + vid + " is null then jsonb_build_object('value', " + v + ", 'id', " + vid +
           ") else jsonb_build_object('value', " + v + ", 'id', " + vid +
           ", 'type', 'link', 'readonly', true, 'IsAccessClass', pobj.is_access_class(:userId::uuid, " + vid + ")) end";
  q_.innerSelect += "\n," + item + " as " + qname;
  // A button without a value of its own groups under its face's id.
  PseudoTree(v.empty() && !f.IdPrmt.empty() ? f.IdPrmt : r.idPrmt, name, false, c);
}

}  // namespace tarvik::doc
