// The link columns of a service table: the row-object column (14994), which also carries the
// table's caption, add buttons, default sort and shared lateral joins, and the link to a document
// (14997). Both join the linked object as o<id> and show it bare or through their faces.

#include "internal/server/doc/v1_columns.h"
#include "internal/server/serv/table_column_step.h"
#include "pkg/global/text.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;

// The left join keeps service rows whose link matches no object; alias o120 with attr a5 joins on
// o120.id_obj = orc.a5.
std::string ObjectJoin(const std::string& alias, const std::string& attr) {
  return "\n left join object " + alias + " on (" + alias + ".id_obj = orc." + attr + ")";
}

}  // namespace

void ColumnStep::BareLink(const ServColumnRow& r) {
  q_.keys.push_back(r.id);
  q_.innerSelect += doc::ObjectItem("o" + r.id, Quoted(r.name));
  q_.search.push_back(ValueSearch(r.name));
  Select(r.name, r.id);
}

// Writes one selected column per face, reusing c, which leaves holding the last face's values.
// Lateral joins go to lateral rather than q_.from, because the caller must put the object join
// first.
void ColumnStep::Faces(const ServColumnRow& r, ConfigParam& c, size_t number, bool table, std::string& lateral) {
  const std::string o = "o" + r.id;
  for (size_t f = 0; f < c.Face.size(); ++f) {
    const common::ParamFace& face = c.Face[f];
    const std::string caption = face.Caption.empty() ? r.name : face.Caption;
    const std::string qc = Quoted(caption);
    // The first face keeps the column's own id even when it names another: with r.id 120 and faces
    // 7 and 8 the keys are 120 and 8.
    const std::string key = f > 0 && !face.IdPrmt.empty() ? face.IdPrmt : r.id;
    q_.search.push_back(ValueSearch(caption));
    Select(caption, key);
    c.Caption = caption;
    const std::string value = global::ReplaceAll(face.Value, "o.", o + ".");
    if (table && doc::IsLateralFace(face.Value)) {
      const std::string d = "d" + std::to_string(number) + "_" + std::to_string(f);
      lateral += "\n left join lateral " + value + " " + d + " on true";
      q_.innerSelect +=
          face.Ref ? doc::LateralRefItem(d, "", qc) : "\n,jsonb_build_object('value',  " + d + ".vl) as " + qc;
    } else if (face.Ref) {
      q_.innerSelect += doc::InlineRefItem(value, o, o + ".id_obj", "", qc);
    } else {
      q_.innerSelect += "\n,jsonb_build_object('value', " + value + ") as " + qc;
    }
    if (face.Type == "dynamic") {
      doc::FaceType(c, face, table ? "label" : "text", true);
    } else {
      c.TypeDynamic = face.Type;
      // A table link takes each face's own flag; a document link only raises it, so once set it
      // holds for the later faces too.
      if (table)
        c.Readonly = face.Readonly;
      else if (face.Readonly)
        c.Readonly = true;
    }
    c.Icon = face.Icon;
    c.Style = face.Style;
    c.Class = face.Class;
    c.Tooltip = face.Tooltip;
    // The copy has to be taken after this face's values are set and before the next face
    // overwrites c.
    auto snapshot = q_.Snapshot(c);
    q_.captions.insert_or_assign(caption, snapshot);
    q_.captionKey.insert_or_assign(caption, key);
    q_.byKey.insert_or_assign(key, snapshot);
    q_.keys.push_back(key);
  }
}

void ColumnStep::LinkTable(const ServColumnRow& r, ConfigParam& c, size_t number) {
  for (const auto& item : c.ButtonAddMenu)
    if (item.Check.empty() || db_.Check(item.Check)) t_.ButtonAddMenu.push_back(item);
  q_.defaultSort = c.Sort;
  t_.Caption = r.name;
  // A single face "-" gives no column: caption, buttons and default sort are already set, and
  // neither a select item nor the object join is added.
  if (c.Face.size() == 1 && c.Face.front().Value == "-") return;
  for (const auto& [alias, join] : c.QueryReestrTable) {
    // An alias joined by an earlier column is reused, so its text is neither loaded nor written
    // twice.
    if (q_.laterals.contains(alias) || join.Join != "left join lateral") continue;
    q_.laterals.emplace(alias, "left join lateral (" + db_.JoinText(join.Query) + ") " + alias + " on true");
  }
  std::string lateral;
  if (!c.Face.empty())
    Faces(r, c, number, true, lateral);
  else
    BareLink(r);
  // The face laterals refer to o<id>, so its join must stand before them in the from list.
  q_.from += ObjectJoin("o" + r.id, r.attr) + lateral;
}

global::Status ColumnStep::Link(const ServColumnRow& r, ConfigParam& c) {
  Standard(r);
  if (r.attr.starts_with("cnt")) {
    auto body = db_.Body(c.QuerySelect);
    if (!body) return body.error();
    // The stored text becomes a subquery evaluated against the current service row, hence the
    // placeholder gives way to that row's id column. It must yield id and a column named as the
    // caption.
    const std::string text = global::ReplaceAll(*body, ":id_obj_rlt_cnt", "orc.id_obj_rlt_cnt");
    const std::string qn = Quoted(r.name);
    q_.keys.push_back(r.id);
    q_.innerSelect += "\n,jsonb_build_object('id', " + r.attr + ", 'value', (select " + qn + " from (" + text +
                      ") d where id = " + r.attr + ")) as " + qn;
    q_.search.push_back(qn + "::text");
    Select(r.name, r.id);
    return {};
  }
  // Faces uses number and lateral only for a table link, so both are dummies here.
  std::string unused;
  if (!c.Face.empty())
    Faces(r, c, 0, false, unused);
  else
    BareLink(r);
  q_.from += ObjectJoin("o" + r.id, r.attr);
  return {};
}

}  // namespace tarvik::serv
