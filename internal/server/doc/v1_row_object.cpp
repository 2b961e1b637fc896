// Engine v1's row-object column: the documents the table rows hold, and with them the settings
// of the whole table (add-button and row menus, engine version, caption, default order) and, on
// the client's first request of a table, its default hard filter, hidden columns and column
// filters.

#include "internal/server/doc/v1_columns.h"
#include "pkg/global/json_record.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;

constexpr std::string_view kHardFilterTitle = "Получение сложного фильтра по умолчанию для таблиц";
constexpr std::string_view kHiddenColumnsTitle = "Получение скрытых колонок для таблиц документов";

// The argument list written after the name in a row-menu entry's Check. The placeholders are
// filled from the parameters of RowObject, where dopparam carries the entry's id.
constexpr std::string_view kRowMenuCheck =
    "(jsonparamsave_build(idobj=>:idObj::text, idprmt=>:idPrmt::int8, vvl=>null::text, tblprmt=>null::text, "
    "attrprmt=>null::text, iddcttype=>null::int8, idrow=>null::text, idcol=>null::int8, idgrown=>:idGrown::text, "
    "userid=>:userId::text, idprmtserv=>null::int8, rangeid=>null::int8, vvlsave=>null::text, oldvalue=>false, "
    "postdata=>null::jsonb, vvlold=>null::text, dopparam=>:dopparam::jsonb))";

}  // namespace

// Settles the table's settings first, then adds the column in one of three shapes: no column at
// all for a single face "-", one column per face, or one plain column when there are no faces. The
// join that the select items read from is written last.
global::Status ColumnLoop::RowObject(const ColumnRow& r, ConfigParam& c, size_t number) {
  const auto& ids = b_.ids;
  const dbpg::ParamMap checkParams{
      {"idObj", ids.docId}, {"idGrown", ids.obj.id_grown}, {"userId", ids.userId}, {"idPrmt", ids.tableId}};
  // An entry without a Check is kept unasked; one with a Check is kept only if the database
  // agrees.
  for (const auto& entry : c.ButtonAddMenu) {
    if (!entry.Check.empty() &&
        !db_.Check("select " + entry.Check +
                       "(jsonparamsave_build('idobj', :idObj, 'idgrown', :idGrown, 'userid', :userId, 'idprmt', "
                       ":idPrmt::text))",
                   checkParams))
      continue;
    t_.ButtonAddMenu.push_back(entry);
  }
  // A version of 0 in the configuration counts as version 1.
  t_.VersionTable = c.VersionTable == 0 ? 1 : c.VersionTable;
  for (const auto& entry : c.RowMenu) {
    if (!entry.Check.empty()) {
      // The copy keeps one entry's dopparam out of the shared parameters.
      auto params = checkParams;
      params.insert_or_assign("dopparam", boost::json::object{{"contextmenu", entry.Id}});
      if (!db_.Check("select " + entry.Check + std::string(kRowMenuCheck), params)) continue;
    }
    common::MenuDoc d;
    d.Id = entry.Id;
    d.Title = entry.Title;
    d.Type = entry.Type;
    t_.RowMenu.push_back(std::move(d));
  }
  q_.typeSort = q_.nonEditable ? c.SortingForNonEditable : c.Sort;
  t_.Caption = r.name;

  // A single face "-" gives the table its settings but no select item, list entry or join. The
  // first-run defaults are loaded here because RowObjectFaces, which loads them otherwise, is not
  // reached.
  if (c.Face.size() == 1 && c.Face.front().Value == "-") {
    if (t_.FirstRun)
      if (auto st = FirstRunDefaults(); !st) return st;
    t_.FirstRun = false;
    skipAfterCase_ = true;
    return {};
  }
  if (!c.Face.empty()) {
    if (auto st = RowObjectFaces(r, c, number); !st) return st;
  } else {
    const std::string name = HeldKey(r.name);
    q_.ids.push_back(r.idPrmt);
    q_.innerSelect += ObjectItem("o" + r.idPrmt, QuoteKey(name));
    Lists(name, SearchValueForm(name));
  }
  // This waits until the faces are done, since they fill q_.lateral. The lateral joins come after
  // the object join because their text refers to its alias, such as o15 for column 15.
  if (!q_.parameterSource) {
    const std::string o = "o" + r.idPrmt;
    q_.from += "\n left join object " + o + " on (" + o + ".id_obj = orc." + r.attrPrmt + ")";
    for (const auto& join : q_.lateral) q_.from += join;
  }
  return {};
}

// Each face becomes a result column of its own. The one configuration c is overwritten for each
// face in turn, and Store then takes a copy under the face's caption, so the next face does not
// alter what was stored.
global::Status ColumnLoop::RowObjectFaces(const ColumnRow& r, ConfigParam& c, size_t number) {
  const std::string& id = r.idPrmt;
  const std::string o = "o" + id;
  for (size_t n = 0; n < c.Face.size(); ++n) {
    auto& f = c.Face[n];
    const std::string w = f.Value + f.AddToValue;
    // An empty face caption falls back to the column's name. The face's ColumnName is put into c
    // before the lookup, since c is passed to it, and the held and quoted keys are made only from
    // the caption that comes back.
    if (f.Caption.empty()) f.Caption = r.name;
    c.ColumnName = f.ColumnName;
    c.SumColumnLevel = f.Sumcolumnlevel;
    f.Caption = db_.ColumnName(c, f.Caption);
    const std::string cap = HeldKey(f.Caption);
    const std::string qcap = QuoteKey(cap);
    PseudoTree(f.IdPrmt.empty() ? id : f.IdPrmt, cap, f.Sumcolumn, c);
    // An empty ValueId means the id of the joined object, and "-" means SQL null.
    if (f.ValueId.empty())
      f.ValueId = o + ".id_obj";
    else if (f.ValueId == "-")
      f.ValueId = "null";
    q_.search.push_back(SearchFilterForm(cap));
    q_.names.push_back(qcap);
    const bool sums = c.SumColumn || f.Sumcolumn;
    if (IsLateralFace(w)) {
      // The alias joins the column number and the face number, so face 1 of column 3 is d3_1 and
      // no two faces of a column share one.
      const std::string d = "d" + std::to_string(number) + "_" + std::to_string(n);
      if (f.Ref) {
        q_.innerSelect += LateralRefItem(d, f.Postfix, qcap);
        q_.outer.push_back(qcap);
      } else if (sums) {
        q_.innerSelect += "\n,jsonb_build_object('value',  " + d + ".vl) as " + qcap;
        q_.outer.push_back(ColumnTotal(cap));
        q_.sumQueries.insert_or_assign(qcap, SumColumnQuery(cap, f.Sumcolumnround, q_.pseudoTree, ""));
      } else {
        q_.innerSelect += "\n,jsonb_build_object('value',  " + d + ".vl) as " + qcap;
        q_.outer.push_back(qcap);
      }
      q_.lateral.push_back("\n left join lateral " + ReplaceAll(w, "o.", o + ".") + " " + d + " on true");
      c.Readonly = FaceReadonly(f);
      FaceType(c, f, "label", false);
      c.MaxRows = f.Maxrows;
    } else {
      // The face's expression names the object as "o."; for column 15 it becomes "o15.", the alias
      // of the join that RowObject writes.
      const std::string v = ReplaceAll(w, "o.", o + ".");
      if (f.Ref) {
        q_.innerSelect += InlineRefItem(v, o, f.ValueId, f.Postfix, qcap);
        q_.dynamicList.push_back(qcap);
        q_.outer.push_back(qcap);
      } else if (sums) {
        q_.innerSelect += "\n,jsonb_build_object('value', " + v + ") as " + qcap;
        const std::string& level = c.SumColumnLevel;
        // Without a level, or in a pseudo-tree, the ordinary sum expression serves. Otherwise the
        // sum takes only the rows whose lev equals the level. Its window is ordered by a constant,
        // which makes all rows peers, so every row carries the full total.
        if (level.empty() || q_.pseudoTree) {
          q_.dynamicList.push_back(SumColumnQuery(cap, f.Sumcolumnround, q_.pseudoTree, ""));
        } else {
          // Several faces may sum by level, but "lev" may enter the names list only once; q_.lev
          // remembers that it is there.
          if (!q_.lev) q_.names.push_back("lev");
          q_.dynamicList.push_back("pglobal.jsonb_merge(" + qcap +
                                   ", jsonb_build_object('sumcolumn', pglobal.num_sep(pglobal.numbertochar2(round(sum("
                                   "case when lev = " + level + " then coalesce(" + qcap + "->>'valueSumColumn'," + qcap +
                                   "->>'valueEdit'," + qcap + "->>'value')::numeric else 0 end) over (order by 1)," +
                                   std::to_string(f.Sumcolumnround) + ")))::text)) as " + qcap);
          q_.lev = true;
        }
        q_.outer.push_back(q_.pseudoTree ? LevelTotal(cap, level) : ColumnTotal(cap));
      } else {
        q_.innerSelect += "\n,jsonb_build_object('value', " + v + ") as " + qcap;
        q_.dynamicList.push_back(qcap);
        q_.outer.push_back(qcap);
      }
      c.Readonly = FaceReadonly(f);
      FaceType(c, f, "label", false);
      c.Format = f.Format;
      if (f.Format == "currency") c.TypeDynamic = "number";
    }
    TakePresentation(c, f);
    c.BlockSort = f.Blocksort;
    q_.Store(cap, c);

    // A face with its own id is registered under it, and its row span can follow the owning column
    // unless DoNotRowSpan is set. Without one, face 0 takes the column's id and later faces add
    // their number: 15, 15_1, 15_2.
    if (!f.IdPrmt.empty()) {
      q_.AddParameters(cap, f.IdPrmt);
      q_.ids.push_back(f.IdPrmt);
      if (!f.DoNotRowSpan) q_.rowSpanOwner.insert_or_assign(f.IdPrmt, id);
    } else {
      const std::string faceId = n == 0 ? id : id + "_" + std::to_string(n);
      q_.AddParameters(cap, faceId);
      q_.ids.push_back(faceId);
    }
    if (w.find("'preorderbyAsc'") != std::string::npos) q_.preorderAsc = cap;
    if (w.find("'preorderbyDesc'") != std::string::npos) q_.preorderDesc = cap;
    // FirstRun is cleared at the end of the first turn, so the defaults are loaded once and only
    // face 0 can bring in a default filter. It does so only when the table has no filter of either
    // kind yet.
    if (t_.FirstRun) {
      if (auto st = FirstRunDefaults(); !st) return st;
      const bool noFilter = !t_.CustomFilter || t_.CustomFilter->empty();
      if (t_.Filter.empty() && noFilter && !f.Defaultfilter.empty()) {
        if (!t_.CustomFilter) t_.CustomFilter.emplace();
        (*t_.CustomFilter)[f.Caption] = f.Defaultfilter;
      }
    }
    t_.FirstRun = false;
  }
  return {};
}

// Reads two stored settings of this user and table. A failed query ends the call with its error,
// while a missing text or one that does not decode is no error.
global::Status ColumnLoop::FirstRunDefaults() {
  const auto& ids = b_.ids;
  auto hard = db_.FirstText(kHardFilterTitle,
                            {{"userId", ids.userId}, {"id_cls", ids.obj.id_cls}, {"id_prmt", ids.tableId}});
  if (!hard) return hard.error();
  if (*hard) {
    auto decoded = global::DecodeJson<common::HardFilter>(**hard);
    // Filter columns decoded before an error are still merged in, each replacing an entry of the
    // same name. The hidden columns below are taken only from a text that decodes without error.
    if (!decoded.error || !decoded.value.empty())
      for (auto& [column, items] : decoded.value) t_.HardFilter.insert_or_assign(column, std::move(items));
  }
  auto hidden = db_.FirstText(kHiddenColumnsTitle, {{"userId", ids.userId}, {"id_prmt", ids.tableId}});
  if (!hidden) return hidden.error();
  if (*hidden) {
    auto decoded = global::DecodeJson<std::vector<std::string>>(**hidden);
    if (!decoded.error) t_.HiddenFields = std::move(decoded.value);
  }
  if (b_.stored.ManualReload) q_.limit0 = true;
  return {};
}

}  // namespace tarvik::doc
