// Engine v1's sub-parameter and dynamic columns: a column that shows several values of the table
// row its stored value points to, and a column that stands for as many columns as the document
// has entries for the table in object_relation_count_columns.

#include "internal/server/common/type_codes.h"
#include "internal/server/doc/v1_columns.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
using common::ConfigParam;

namespace {

// The "config" of a dynamic column as texts: members that are no text are skipped, and a text
// that is no JSON object gives none.
std::map<std::string, std::string> ConfigTexts(std::string_view config) {
  std::map<std::string, std::string> texts;
  auto parsed = global::ParseJson(config);
  if (!parsed || !parsed->is_object()) return texts;
  for (const auto& [key, value] : parsed->as_object())
    if (value.is_string()) texts.emplace(std::string(key), std::string(value.as_string()));
  return texts;
}

std::string TextOf(const std::map<std::string, std::string>& texts, const std::string& key) {
  auto it = texts.find(key);
  return it == texts.end() ? std::string() : it->second;
}

}  // namespace

global::Status ColumnLoop::SubParameters(const ColumnRow& r, ConfigParam& c, size_t number) {
  const std::string& id = r.idPrmt;
  for (int64_t entry : c.ColumnList) {
    auto loaded = db_.ParamConfig(entry);
    const ConfigParam sp = loaded.error ? ConfigParam{} : std::move(loaded.value);
    const std::string sub = HeldKey(r.name + sp.NamePrmt);
    const std::string qsub = QuoteKey(sub);
    c.Type = sp.Type;
    std::string skey;
    if (!c.QuerySelect.empty()) {
      skey = id;
      q_.AddParameters(sub, id);
    } else {
      c.Readonly = true;
      skey = sub;
      q_.AddParameters(sub, sub);
    }
    q_.rowSpanOwner.insert_or_assign(sub, id);
    c.Style = sp.Style;
    q_.Store(sub, c);
    switch (sp.Type) {
      case common::kTypeText:
      case common::kTypeNumber:
      case common::kTypeBool:
        q_.innerSelect += "\n,jsonb_build_object('value', orc" + id + "." + sp.SaveTableColumn + ") as " + qsub;
        Lists(sub, SearchValueForm(sub));
        q_.ids.push_back(skey);
        // The sub-column's own alias: the column's name has no item to group by.
        PseudoTree(skey, sub, false, c);
        break;
      case common::kTypeLink:
        SubLink(r, c, number, skey);
        break;
      default:
        break;
    }
  }
  q_.from += "\n left join orc orc" + id + " on (orc" + id + ".id_obj_rlt_cnt = orc." + r.attrPrmt + ")";
  return {};
}

void ColumnLoop::SubLink(const ColumnRow& r, ConfigParam& c, size_t number, const std::string& skey) {
  const std::string& id = r.idPrmt;
  q_.lateral.clear();
  if (c.Face.empty()) {
    const std::string name = HeldKey(r.name);
    q_.ids.push_back(skey);
    q_.innerSelect += ObjectItem("o" + id, QuoteKey(name));
    Lists(name, SearchValueForm(name));
    PseudoTree(skey, name, false, c);
  } else {
    LinkFaces(r, c, number, &skey);
  }
  LinkJoins(r, c);
}

global::Status ColumnLoop::DynamicColumns(const ColumnRow& r, ConfigParam& c) {
  auto rows = db_.DynamicColumns();
  if (!rows) return {};  // the column is left out
  const std::string& id = r.idPrmt;
  for (const auto& d : *rows) {
    const auto config = ConfigTexts(d.config);
    std::string caption = d.description;
    if (caption.empty()) {
      const std::string configured = TextOf(config, "caption");
      const std::string sql = configured.empty() ? std::string("select o.name from o where id_obj = :id_obj")
                                                 : "select " + configured + " from o where id_obj = :id_obj";
      auto answered = db_.DynamicCaption(sql, d.idObj);
      if (!answered) return answered.error();
      caption = std::move(*answered);
    }
    const std::string dcap = HeldKey(caption);
    const std::string qdcap = QuoteKey(dcap);
    const std::string did = id + "_" + d.id;
    c.Type = d.type;
    c.IdPrmtRange = global::ToInt64(d.id);
    if (const std::string readonly = TextOf(config, "readonly"); !readonly.empty()) c.Readonly = global::ToBool(readonly);
    q_.Store(dcap, c);
    q_.AddParameters(dcap, did);
    q_.ids.push_back(did);
    if (d.type == common::kTypeLink) {
      const std::string o = "o" + did;
      q_.innerSelect += ObjectItem(o, qdcap);
      q_.from += "\n left join object " + o + " on (" + o + ".id_obj = orc." + d.attr + ")";
    } else if (d.type == common::kTypeComposite) {
      q_.innerSelect += "\n,pparam.composite_dynamic(" + d.id +
                        ", orc.id_obj_own, orc.id_obj_rlt_cnt, :id_grown::uuid, :userId::uuid) as " + qdcap;
    } else {
      q_.innerSelect += "\n,jsonb_build_object('value', orc." + d.attr + ") as " + qdcap;
    }
    Lists(dcap, SearchFilterForm(dcap));
  }
  return {};
}

}  // namespace tarvik::doc
