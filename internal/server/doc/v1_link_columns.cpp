// Engine v1's date, parameter-name and link columns: a date as formatted text, the name of a
// stored parameter, a link chosen from a hierarchical list, and a link to a document in its
// variants (parameter names, a named text's rows, dictionary entries) and its face forms.

#include "internal/server/doc/v1_columns.h"

namespace tarvik::doc {
using common::ConfigParam;

// Adds one date column to the row statement. A configured format wins over the faces, and without
// either the text is dd.mm.yyyy, so 5 March 2024 shows as 05.03.2024. The configuration is stored
// under the same key that names the select item, which is how BuildFields finds it again.
void ColumnLoop::Date(const ColumnRow& r, ConfigParam& c) {
  const std::string& id = r.idPrmt;
  const std::string key = Key(c, r.name);
  const std::string qkey = QuoteKey(key);
  q_.Store(key, current_);
  q_.AddParameters(key, id);
  q_.ids.push_back(id);
  if (!c.Format.empty())
    q_.innerSelect += "\n, jsonb_build_object('value', to_char(orc." + r.attrPrmt + ", '" + c.Format + "')) as " + qkey;
  else if (!c.Face.empty())
    for (const auto& f : c.Face) q_.innerSelect += "\n,jsonb_build_object('value', " + f.Value + ") as " + qkey;
  else
    q_.innerSelect += "\n, jsonb_build_object('value', to_char(orc." + r.attrPrmt + ", 'dd.mm.yyyy')) as " + qkey;
  Lists(key, SearchFilterForm(key));
  PseudoTree(id, key, false, c);
}

// The name comes from a scalar subselect rather than a join, so the row count cannot change and a
// reference without a match gives a null value. The stored reference itself travels beside it as
// id.
void ColumnLoop::ParamName(const ColumnRow& r) {
  const std::string name = HeldKey(r.name);
  const std::string& attr = r.attrPrmt;
  q_.ids.push_back(r.idPrmt);
  q_.innerSelect += "\n,jsonb_build_object('value', (select p1.name from p p1 where p1.id_prmt = orc." + attr +
                    "), 'id', orc." + attr + ") as " + QuoteKey(name);
  Lists(name, SearchValueForm(name));
}

// Registers the column for search and its id, but writes no select item here. Only the first face
// counts: its caption becomes the key, and its own parameter id, when set, replaces the column's.
void ColumnLoop::TreeLink(const ColumnRow& r, ConfigParam& c) {
  if (c.Face.empty()) {
    const std::string name = HeldKey(r.name);
    q_.ids.push_back(r.idPrmt);
    Lists(name, SearchValueForm(name));
    return;
  }
  const auto& first = c.Face.front();
  const std::string key = HeldKey(first.Caption);
  const std::string id = first.IdPrmt.empty() ? r.idPrmt : first.IdPrmt;
  q_.Store(key, current_);
  q_.AddParameters(key, id);
  q_.ids.push_back(id);
  Lists(key, SearchValueForm(key));
}

// Picks the variant by the first test that matches, so the order of the tests matters: special
// storage columns, then tables whose rows are parameters, then ordinary document links. Only the
// last kind reaches LinkJoins; the others return earlier with whatever joins they need already
// added.
global::Status ColumnLoop::Link(const ColumnRow& r, ConfigParam& c, size_t number) {
  const std::string& id = r.idPrmt;
  const std::string& attr = r.attrPrmt;
  const std::string name = HeldKey(r.name);
  const std::string qname = QuoteKey(name);
  const std::string& column = c.SaveTableColumn;
  if (column == "id_notobj1" || column == "id_notobj2") {
    // Shows a parameter as owner and name: "Total" owned by "Budget" gives "Budget.Total". The
    // same text also serves as the id.
    const std::string qualified = "(select (select own.name|+'.' from p own where own.id_prmt = p.id_prmt_own)|+p.name "
                                  "from p where id_prmt = " + attr + ")";
    q_.ids.push_back(id);
    q_.innerSelect += "\n,jsonb_build_object('value', " + qualified + ", 'id', " + qualified + ") as " + qname;
    Lists(name, SearchTextForm(name));
    return {};
  }
  if (column == "discript4") {
    q_.ids.push_back(id);
    q_.innerSelect += "\n,jsonb_build_object('value', " + attr + ", 'id', " + attr + ") as " + qname;
    Lists(name, SearchTextForm(name));
    return {};
  }
  if (column.starts_with("cnt")) {
    auto body = db_.NamedBody(c.QuerySelect);
    if (!body) return body.error();
    // The placeholder becomes a column reference instead of a bound value, because it differs for
    // each row. The named text must yield an id column and a column named like this one, since the
    // subselect reads both.
    const std::string text = ReplaceAll(*body, ":id_obj_rlt_cnt", "orc.id_obj_rlt_cnt");
    q_.ids.push_back(id);
    q_.innerSelect += "\n,jsonb_build_object('id', " + attr + ", 'value', (select " + qname + " from (" + text +
                      ") d where id = " + attr + ")) as " + qname;
    Lists(name, SearchTextForm(name));
    PseudoTree(id, name, c.SumColumn, c);
    return {};
  }
  // Here the values are read from p, not from orc, so the branches below qualify the attribute
  // with p.
  if (q_.parameterSource) {
    q_.ids.push_back(id);
    if (column == "id_dct_type") {
      // The alias carries the column id so that several dictionary columns can join d side by
      // side: for column 15 a face value d.code becomes d15.code. The left join keeps rows without
      // an entry.
      const std::string d = "d" + id;
      const std::string value = c.Face.empty() ? d + ".name" : ReplaceAll(c.Face.front().Value, "d.", d + ".");
      q_.innerSelect += "\n,jsonb_build_object('value', " + value + ", 'id', " + d + ".id_dct) as " + qname;
      q_.from += "\n left join d " + d + " on (" + d + ".id_dct = p." + attr + ")";
    } else if (column == "id_prmt_own") {
      q_.innerSelect += "\n,jsonb_build_object('value', ( select p_p.name from p p_p where p_p.id_prmt = p." + attr +
                        "), 'id', p." + attr + ") as " + qname;
    } else {
      q_.innerSelect += "\n,jsonb_build_object('value', p." + attr + ", 'id', p." + attr + ") as " + qname;
    }
    Lists(name, SearchTextForm(name));
    return {};
  }
  if (!c.Face.empty()) {
    LinkFaces(r, c, number);
  } else {
    q_.ids.push_back(id);
    // This attribute holds plain text rather than a document id, so the item has no id and the
    // join below is skipped as well.
    if (attr == "discription")
      q_.innerSelect += "\n,jsonb_build_object('value', orc." + attr + ") as " + qname;
    else
      q_.innerSelect += ObjectItem("o" + id, qname);
    Lists(name, SearchValueForm(name));
    PseudoTree(id, name, false, c);
  }
  // Has to come after LinkFaces, which fills the lateral joins that this call puts into the from
  // clause.
  if (attr != "discription") LinkJoins(r, c);
  return {};
}

// Chooses among three cases: nothing when the column has its own QueryTable, the collected lateral
// joins when there are some, otherwise a left join of the linked object, which keeps rows whose
// link is empty. The alias, such as o15 for column 15, must match the one the select items use.
void ColumnLoop::LinkJoins(const ColumnRow& r, const ConfigParam& c) {
  if (!c.QueryTable.empty()) return;
  if (!q_.lateral.empty()) {
    for (const auto& join : q_.lateral) q_.from += join;
    return;
  }
  const std::string o = "o" + r.idPrmt;
  q_.from += "\n left join object " + o + " on (" + o + ".id_obj = orc." + r.attrPrmt + ")";
}

// Adds one result column per face. The configuration c is changed face by face and stored under
// each caption, so settings that a later face does not overwrite carry over from the earlier ones.
void ColumnLoop::LinkFaces(const ColumnRow& r, ConfigParam& c, size_t number, const std::string* subKey) {
  // A link sub-column appends addToValue to its faces' values, groups under the sub-column's
  // key, always links its object, totals by the column's sum flag and numbers later faces.
  const std::string& id = r.idPrmt;
  const std::string o = "o" + id;
  for (size_t n = 0; n < c.Face.size(); ++n) {
    auto& f = c.Face[n];
    const std::string value = subKey ? f.Value + f.AddToValue : f.Value;
    const std::string cap = HeldKey(f.Caption.empty() ? r.name : f.Caption);
    const std::string qcap = QuoteKey(cap);
    // For column 15 the first face is 15; the second is its own parameter id when it has one,
    // otherwise 15_1.
    const std::string numbered = n == 0 ? id : !f.IdPrmt.empty() ? f.IdPrmt : id + "_" + std::to_string(n);
    if (subKey)
      PseudoTree(*subKey, cap, false, c);
    else
      PseudoTree(numbered, cap, f.Sumcolumn, c);
    q_.search.push_back(SearchValueForm(cap));
    q_.names.push_back(qcap);
    // Set before the select item is built, because InlineRefItem below reads it.
    if (subKey || f.ValueId.empty()) f.ValueId = o + ".id_obj";
    if (IsLateralFace(value)) {
      // The column number and face index keep aliases apart: the second face of column 4 is d4_1.
      // Joining on true keeps the row when the lateral query finds nothing.
      const std::string d = "d" + std::to_string(number) + "_" + std::to_string(n);
      q_.lateral.push_back("\n left join lateral " + ReplaceAll(value, "o.", o + ".") + " " + d + " on true");
      // A reference takes precedence over a total, so a face with both gets no sum query.
      if (f.Ref) {
        q_.innerSelect += LateralRefItem(d, f.Postfix, qcap);
        q_.outer.push_back(qcap);
      } else if (c.SumColumn || f.Sumcolumn) {
        q_.innerSelect += "\n,jsonb_build_object('value',  " + d + ".vl) as " + qcap;
        q_.outer.push_back(ColumnTotal(cap));
        q_.sumQueries.insert_or_assign(qcap, SumColumnQuery(cap, f.Sumcolumnround, q_.pseudoTree, ""));
      } else {
        q_.innerSelect += "\n,jsonb_build_object('value',  " + d + ".vl) as " + qcap;
        q_.outer.push_back(qcap);
      }
      c.Readonly = FaceReadonly(f);
      FaceType(c, f, "label", true);
      TakePresentation(c, f);
      c.BlockSort = f.Blocksort;
    } else {
      const std::string v = ReplaceAll(value, "o.", o + ".");
      if (!c.QueryTable.empty()) {
        // Uses the value as configured, without the o alias or the JSON wrapper, since LinkJoins
        // adds no object join for such a column.
        q_.innerSelect += "\n, " + value + " as " + qcap;
        if (subKey ? c.SumColumn : f.Sumcolumn) {
          q_.outer.push_back(subKey ? ColumnTotal(cap) : LevelTotal(cap, f.Sumcolumnlevel));
          q_.sumQueries.insert_or_assign(qcap, SumColumnQuery(cap, f.Sumcolumnround, q_.pseudoTree, ""));
        } else {
          q_.outer.push_back(qcap);
        }
      } else if (f.Ref) {
        q_.innerSelect += InlineRefItem(v, o, f.ValueId, f.Postfix, qcap);
        q_.outer.push_back(qcap);
      } else if (c.SumColumn) {
        q_.innerSelect += "\n,jsonb_build_object('value', " + v + ") as " + qcap;
        q_.outer.push_back(ColumnTotal(cap, !subKey));
        q_.sumQueries.insert_or_assign(qcap, SumColumnQuery(cap, f.Sumcolumnround, q_.pseudoTree, ""));
      } else {
        q_.innerSelect += "\n,jsonb_build_object('value', " + v + ") as " + qcap;
        q_.outer.push_back(qcap);
      }
      FaceType(c, f, "text", true);
      // Can only switch read-only on, unlike the lateral case, which overwrites the flag for each
      // face.
      if (f.Readonly) c.Readonly = true;
      if (!subKey) c.SumColumnLevel = f.Sumcolumnlevel;
      TakePresentation(c, f);
    }
    // Comes after the face's type and presentation have been written into c, which it passes on.
    q_.Store(cap, c);
    // A later face without its own id shares the column's id, or takes the numbered one in a
    // sub-column. With its own id, say 20 under column 15, it is listed as 20, and its row spans
    // follow 15 unless the face opts out.
    std::string faceId = n == 0 ? id : subKey ? numbered : id;
    if (n > 0 && !f.IdPrmt.empty()) {
      faceId = f.IdPrmt;
      if (!f.DoNotRowSpan) q_.rowSpanOwner.insert_or_assign(f.IdPrmt, id);
    }
    // A face without a caption registers no parameters, but its id is still pushed, so ids gets
    // one entry per face.
    if (!cap.empty()) q_.AddParameters(cap, faceId);
    q_.ids.push_back(faceId);
  }
}

}  // namespace tarvik::doc
