#include "internal/server/doc/menu_doc.h"

#include <optional>

#include "internal/server/common/named_query.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/doc/descriptors.h"

namespace tarvik::doc {
namespace {

using common::MenuDoc;
using common::MenuItem;

const dbpg::SqlContext kEmptyContext{};

// A transition at this position opens a section of its own, and needs no reason to go back.
constexpr int64_t kFinalPosition = 1000;

MenuResult Failed(std::string_view text) { return {{}, std::string(text)}; }

// A command of the create group.
MenuItem CreateItem(std::string id, std::string title, std::string type, std::string cls, std::string org) {
  MenuItem i;
  i.Id = std::move(id);
  i.Title = std::move(title);
  i.Type = std::move(type);
  i.IdCls = std::move(cls);
  i.IdOrg = std::move(org);
  return i;
}

MenuItem Separator() {
  MenuItem i;
  i.Title = "-";
  return i;
}

// What every group is built from: the document and where it stands.
struct MenuDocument {
  std::string docId;
  std::string userId;
  ObjectInfo obj;
  int64_t clsId = 0;
  std::string stage;
};

// The JSON list of texts of a cell; a value that does not decode, wholly, is no list.
std::vector<std::string> ExtList(const dbpg::Conn& conn, int row) {
  auto decoded = global::DecodeJson<std::vector<std::string>>(conn.Vls(row, "extList"));
  if (decoded.error) return {};
  return std::move(decoded.value);
}

// "меню документа - Создание": nothing when no row came back, or for an annulled or execution
// document.
global::Result<std::optional<MenuDoc>> CreateGroup(dbpg::Conn& conn, const MenuDocument& d) {
  if (!common::RunNamed(conn, "меню документа - Создание", {{"id_cls", d.clsId}, {"userid", d.userId}},
                        dbpg::QueryType::Select, &kEmptyContext))
    return {std::nullopt, global::Error(std::string(kMenuErrLoad))};
  if (conn.Count == 0 || d.obj.act == 2 || d.obj.execution) return {};
  const std::string cls = conn.Vls(1, "q1");
  const std::string org = conn.Vls(1, "q3");
  MenuDoc g;
  g.Type = "document_create";
  g.Title = "Создать";
  g.Items.push_back(CreateItem(cls, "Новый", "new", cls, org));
  if (!conn.Vlb(1, "nocopy")) g.Items.push_back(CreateItem(d.docId, "Копию", "copy", cls, org));
  if (d.obj.act == 1 && d.obj.versioning) g.Items.push_back(CreateItem(d.docId, "Новую версию", "new_version", cls, org));
  if (d.clsId == 10) g.Items.push_back(CreateItem(d.docId, "Новое исполнение", "new_execution", cls, d.obj.id_grown));
  return {std::move(g), std::nullopt};
}

// The workflow state: its title, then the transitions in the order given, a separator before
// each section (positions below 0, from 0 to 100, above 100, and each final position).
global::Result<MenuDoc> StateGroup(dbpg::Conn& conn, dbpg::Conn& second, const MenuDocument& d) {
  MenuDoc g;
  g.Type = "state";
  // The state's title is decoration: a failing text leaves it empty.
  if (common::RunNamed(second, "document title", {{"id_obj", d.stage}}, dbpg::QueryType::Select) && second.Count > 0)
    g.Title = second.Vls(1, 1);
  const dbpg::ParamMap params{
      {"id_cls", d.clsId}, {"user_id", d.userId}, {"id_obj", d.docId}, {"currentstate", d.stage}};
  if (!common::RunNamed(conn, "object_documentmanagement", params, dbpg::QueryType::Select))
    return {{}, global::Error(std::string(kMenuErrLoad))};
  int64_t kept = conn.Count > 0 ? conn.Vli64(1, "pos") : 0;
  for (int i = 1; i <= conn.Count; ++i) {
    const int64_t pos = conn.Vli64(i, "pos");
    if ((pos > 0 && kept < 0) || (pos > 100 && kept < 100) || pos == kFinalPosition) {
      kept = pos;
      g.Items.push_back(Separator());
    }
    MenuItem t;
    t.Id = conn.Vls(i, "idetap");
    t.Title = conn.Vls(i, "name");
    t.Direction = conn.Vls(i, "direction");
    t.NeedReason = t.Direction == "backward" && pos != kFinalPosition;
    g.Items.push_back(std::move(t));
  }
  return {std::move(g), std::nullopt};
}

// "меню документа - печать": one command per printed form; no group without one.
global::Result<std::optional<MenuDoc>> PrintGroup(dbpg::Conn& conn, const MenuDocument& d) {
  const dbpg::ParamMap params{
      {"id_cls", d.clsId}, {"userid", d.userId}, {"idobj", d.docId}, {"idgrown", d.obj.id_grown}};
  if (!common::RunNamed(conn, "меню документа - печать", params, dbpg::QueryType::Select, &kEmptyContext))
    return {std::nullopt, global::Error(std::string(kMenuErrLoad))};
  if (conn.Count == 0) return {};
  MenuDoc g;
  g.Type = "report";
  g.Title = "Печать";
  for (int i = 1; i <= conn.Count; ++i) {
    MenuItem form;
    form.Id = conn.Vls(i, 1);
    form.Title = conn.Vls(i, 2);
    form.Format = conn.Vls(i, 3);
    form.Type = conn.Vls(i, 4);
    form.ExtList = ExtList(conn, i);
    g.Items.push_back(std::move(form));
  }
  return {std::move(g), std::nullopt};
}

// "меню документа - дополнительно": one command per action; "-1" in the organisation (column 4)
// or the class (column 5) leaves that key out.
global::Result<std::optional<MenuDoc>> AdditionalGroup(dbpg::Conn& conn, const MenuDocument& d) {
  const dbpg::ParamMap params{
      {"id_cls", d.clsId}, {"user_id", d.userId}, {"id_obj", d.docId}, {"currentstate", d.stage}};
  if (!common::RunNamed(conn, "меню документа - дополнительно", params, dbpg::QueryType::Select, &kEmptyContext))
    return {std::nullopt, global::Error(std::string(kMenuErrLoad))};
  if (conn.Count == 0) return {};
  MenuDoc g;
  g.Type = "additionally";
  g.Title = "Дополнительно";
  for (int i = 1; i <= conn.Count; ++i) {
    MenuItem a;
    a.Type = conn.Vls(i, "type");
    a.Title = conn.Vls(i, "name");
    a.FileName = conn.Vls(i, "filename");
    if (conn.Vls(i, 4) != "-1") a.IdOrg = conn.Vls(i, "org");
    a.Id = d.docId;
    a.IdParam = conn.Vls(i, "idprmt");
    if (conn.Vls(i, 5) != "-1") a.IdCls = conn.Vls(i, 5);
    a.Format = conn.Vls(i, "format");
    a.Icon = conn.Vls(i, "icon");
    a.ExtList = ExtList(conn, i);
    a.Confirmable = conn.Vlb(i, "confirmable");
    g.Items.push_back(std::move(a));
  }
  return {std::move(g), std::nullopt};
}

MenuResult Build(dbpg::Conn& conn, dbpg::Conn& second, std::string_view link, std::string_view userId,
                 std::string_view docId) {
  MenuDocument d{std::string(docId), std::string(userId), {}, 0, {}};
  auto obj = GetParamOBJ(docId, conn);
  if (obj.error) return Failed(kMenuErrObject);
  d.obj = std::move(obj.value);
  auto cls = common::GetObjectClass(docId, conn);
  if (cls.error) return Failed(kMenuErrDatabase);
  if (!cls.value.found) return Failed(kMenuErrClass);
  d.clsId = cls.value.id_cls;
  d.stage = cls.value.id_stage;

  MenuResult out;
  if (!link.empty() && link != "all_document") return out;
  auto create = CreateGroup(conn, d);
  if (create.error) return Failed(kMenuErrLoad);
  auto state = StateGroup(conn, second, d);
  if (state.error) return Failed(kMenuErrLoad);
  auto print = PrintGroup(conn, d);
  if (print.error) return Failed(kMenuErrLoad);
  auto additional = AdditionalGroup(conn, d);
  if (additional.error) return Failed(kMenuErrLoad);
  if (create.value) out.menu.push_back(std::move(*create.value));
  out.menu.push_back(std::move(state.value));
  if (print.value) out.menu.push_back(std::move(*print.value));
  if (additional.value) out.menu.push_back(std::move(*additional.value));
  return out;
}

}  // namespace

MenuResult GetMenuDoc(const std::string& databaseId, std::string_view link, std::string_view userId,
                      std::string_view docId) {
  auto conns = dbpg::NewConnections({}, databaseId, 2);
  if (!conns) return Failed(kMenuErrConnect);
  return Build((*conns)[0], (*conns)[1], link, userId, docId);
}

MenuResult GetMenuDoc(const dbpg::Conn& main, const dbpg::Conn& second, std::string_view link,
                      std::string_view userId, std::string_view docId) {
  auto conn = main.Nested();
  auto title = second.Nested();
  if (!conn || !title) return Failed(kMenuErrConnect);
  return Build(*conn, *title, link, userId, docId);
}

}  // namespace tarvik::doc
