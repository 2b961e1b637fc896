// Engine v1's text and number columns: the select items that yield a cell as a JSON object, by
// the stored value, a face's expression, code assistance or the column's fixed list.

#include "internal/server/doc/v1_columns.h"

namespace tarvik::doc {

using common::ConfigParam;

// Picks one source for the cell, the first that applies: the parameter source p, the code
// assistance function, the faces, then the stored orc column. Each select item added here comes
// with one entry in ids, so a new branch must push both. The parameter source and code assistance
// clear treeItem and so skip PseudoTree.
void ColumnLoop::Text(const ColumnRow& r, ConfigParam& c) {
  const std::string& id = r.idPrmt;
  const std::string key = Key(c, r.name);
  const std::string qkey = QuoteKey(key);
  q_.Store(key, current_);
  q_.AddParameters(key, id);
  bool treeItem = true;
  if (q_.parameterSource) {
    q_.innerSelect += "\n,jsonb_build_object('value', p." + r.attrPrmt + ") as " + qkey;
    q_.ids.push_back(id);
    treeItem = false;
  } else if (c.Codeassist && !c.CodeassistFace.empty()) {
    q_.innerSelect += "\n,jsonb_build_object('value', " + c.CodeassistFace +
                      "(orc.id_obj_own, orc.id_prmt, orc.id_obj_rlt_Cnt, :id_grown::uuid, :userId::uuid)) as " + qkey;
    q_.ids.push_back(id);
    treeItem = false;
  } else if (!c.Face.empty()) {
    for (size_t n = 0; n < c.Face.size(); ++n) {
      const auto& f = c.Face[n];
      // A dictionary column ignores the face's Value: the stored value is looked up as a key in
      // the parameter's config dict, and the stored key itself goes out beside the found text as
      // 'id'.
      if (c.Dictionary)
        q_.innerSelect += "\n,jsonb_build_object('value', (select pglobal.jsonb_search_object_by_key_and_value(p" + id +
                          ".config->'dict', 'key', orc." + r.attrPrmt + ")->>'value' from p p" + id + " where p" + id +
                          ".id_prmt = " + id + "), 'id', orc." + r.attrPrmt + ") as " + qkey;
      else
        q_.innerSelect += "\n,jsonb_build_object('value', " + f.Value + ") as " + qkey;
      // The first face, and a later one without an IdPrmt, goes under the column's own id; a later
      // face with its own IdPrmt is also tied to the column in rowSpanOwner unless DoNotRowSpan is
      // set.
      std::string faceId = id;
      if (n > 0 && !f.IdPrmt.empty()) {
        faceId = f.IdPrmt;
        if (!f.DoNotRowSpan) q_.rowSpanOwner.insert_or_assign(f.IdPrmt, id);
      }
      if (!f.Caption.empty()) q_.AddParameters(HeldKey(f.Caption), faceId);
      q_.ids.push_back(faceId);
    }
  } else {
    q_.innerSelect += "\n,jsonb_build_object('value', orc." + r.attrPrmt + ") as " + qkey;
    q_.ids.push_back(id);
  }
  if (treeItem) PseudoTree(id, key, false, c);
  Lists(key, SearchFilterForm(key));
}

void ColumnLoop::Number(const ColumnRow& r, ConfigParam& c) {
  const std::string& id = r.idPrmt;
  const std::string caption = db_.ColumnName(c, r.name);
  const std::string key = HeldKey(caption);
  const std::string qkey = QuoteKey(key);
  q_.Store(key, current_);
  q_.AddParameters(key, id);
  // The tooltip comes from the first face alone; the check for an empty Face matters because
  // front() on an empty vector is undefined.
  if (c.SumColumn)
    SumColumn(key, id, c.SumColumnRound, c.Face.empty() ? std::string_view() : c.Face.front().Tooltipgr);
  else
    q_.outer.push_back(qkey);

  // The access mark needs InfoDecoding and either edit right or no InfoDecodingAccessKDO: with
  // InfoDecodingAccessKDO set and Edit false the cell carries no mark.
  const bool withAccess = !c.InfoDecoding.empty() && (c.StateKDO.Edit || !c.InfoDecodingAccessKDO);
  const std::string stored = "\n,jsonb_build_object('value', orc." + r.attrPrmt +
                             (withAccess ? ", 'IsAccessClass', true) as " : ") as ") + qkey;
  if (c.Face.empty()) {
    q_.innerSelect += stored;
    q_.ids.push_back(id);
  }
  for (size_t n = 0; n < c.Face.size(); ++n) {
    auto& f = c.Face[n];
    const std::string v = f.Value + f.AddToValue;
    // A face whose Value and AddToValue are both empty falls back to the stored item, access mark
    // included; a face with an expression gets no mark.
    if (v.empty())
      q_.innerSelect += stored;
    else if (!f.ValueSumColumn.empty())
      q_.innerSelect += "\n,jsonb_build_object('value', " + v + ", 'valueSumColumn', " + f.ValueSumColumn + ") as " + qkey;
    else
      q_.innerSelect += "\n,jsonb_build_object('value', " + v + ") as " + qkey;
    std::string faceId = id;
    // Unlike in Text, a later face without an IdPrmt gets an id of its own: for column 12 the face
    // at n = 1 becomes "12_1".
    if (n == 0) {
      if (f.Caption.empty()) f.Caption = caption;
    } else if (!f.IdPrmt.empty()) {
      faceId = f.IdPrmt;
      if (!f.DoNotRowSpan) q_.rowSpanOwner.insert_or_assign(f.IdPrmt, id);
    } else {
      faceId = id + "_" + std::to_string(n);
    }
    if (!f.Caption.empty()) q_.AddParameters(HeldKey(f.Caption), faceId);
    q_.ids.push_back(faceId);
  }
  q_.search.push_back(SearchFilterForm(key));
  q_.names.push_back(qkey);
  PseudoTree(id, key, c.SumColumn, c);
}

}  // namespace tarvik::doc
