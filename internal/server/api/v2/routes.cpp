/*
 * Binds the paths of the API to their handlers and decides which middlewares stand in front of
 * each. RegisterTable makes one Table from the program, the parent group and the version, and
 * passes it to one function per path prefix; each of them opens its group with a chain and adds
 * its routes, while Rest does so for several small prefixes. A route can add to its group's chain,
 * such as an admin check, a time limit or a larger body limit. The same functions serve more than
 * one version: the version text switches a few routes on or over and is handed to some of the
 * login handlers.
 */
#include "internal/server/api/v2/routes.h"

#include <chrono>
#include <string>

#include "internal/server/api/pending/pending.h"
#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/apps/apps.h"
#include "internal/server/api/v2/auth/auth.h"
#include "internal/server/api/v2/auth/credentials.h"
#include "internal/server/api/v2/favorites/favorites.h"
#include "internal/server/api/v2/files/files.h"
#include "internal/server/api/v2/gantt/gantt.h"
#include "internal/server/api/v2/info/info.h"
#include "internal/server/api/v2/kiosk/kiosk.h"
#include "internal/server/api/v2/postman/postman.h"
#include "internal/server/api/v2/sessions/sessions.h"
#include "internal/server/api/v2/tabs/tabs.h"
#include "internal/server/api/v2/tasks/tasks.h"
#include "internal/server/api/v2/tools/qrcode.h"
#include "internal/server/api/v3/favorites/favorites.h"
#include "internal/server/api/v2/user/email_notifications.h"
#include "internal/server/api/v2/documents/copy_document.h"
#include "internal/server/api/v2/ext/ext.h"
#include "internal/server/api/v2/documents/hard_filters.h"
#include "internal/server/api/v2/documents/history.h"
#include "internal/server/api/v2/tables/hard_filters.h"
#include "internal/server/api/v3/registry/registry.h"
#include "internal/server/doc/card.h"
#include "internal/server/doc/document_table.h"
#include "internal/server/doc/table_mass.h"
#include "internal/server/doc/table_operations.h"
#include "internal/server/doc/create_document.h"
#include "internal/server/doc/depend_param.h"
#include "internal/server/doc/mentions.h"
#include "internal/server/doc/save_param.h"
#include "internal/server/doc/select_tabs.h"
#include "internal/server/doc/set_state.h"
#include "internal/server/doc/scanner.h"
#include "internal/server/doc/timeline.h"
#include "internal/server/doc/registry.h"
#include "internal/server/doc/registry_columns.h"
#include "internal/server/doc/search_object.h"
#include "internal/server/doc/selection_lists.h"
#include "internal/server/doc/table_changes.h"
#include "internal/server/list/list.h"
#include "internal/server/doc/create_report.h"
#include "internal/server/api/v2/user/mode_dnd.h"
#include "internal/server/api/v2/user/profile.h"
#include "internal/server/middleware/nocache.h"
#include "internal/server/middleware/time_limit.h"
#include "internal/server/ext1c/receive_objects.h"
#include "internal/server/pdm/pdm.h"
#include "internal/server/serv/depend_param.h"
#include "internal/server/serv/exec_action.h"
#include "internal/server/serv/form.h"
#include "internal/server/serv/create_report.h"
#include "internal/server/serv/mass_change.h"
#include "internal/server/serv/get_table.h"
#include "internal/server/serv/save_param.h"
#include "internal/server/serv/scanner.h"
#include "internal/server/serv/selection_list.h"
#include "internal/server/serv/table_operations.h"
#include "internal/server/serv/table_rows.h"

namespace tarvik::api::v2 {
namespace {

using httpserver::Chain;
using httpserver::Handler;
using httpserver::RouterGroup;

// Request bodies beyond the server's JSON limit (8 MiB, httpserver::ServerOptions): uploads of
// files and photos, as large as a stored file may be; exports, which post the rows they write,
// and the exchanges that post batches of objects. Every other body over its limit is answered
// 413 before it is read.
constexpr uint64_t kUploadBodyLimit = 256ull * 1024 * 1024;
// This is 67108864 bytes, eight times the server's default.
constexpr uint64_t kBulkBodyLimit = 64ull * 1024 * 1024;
// An agent's answer, as large as the apps websocket takes one.
constexpr uint64_t kAgentBodyLimit = 10000000;

// The limit of a state change, after which the client is answered without waiting.
constexpr std::chrono::seconds kSetStateLimit{120};
constexpr std::string_view kSetStateTooLong = "Процесс выполняется слишком долго";

// Builds the chains of the table from the program's middlewares; each call makes an instance of
// its own, as every group and route gets its own middlewares.
class Table {
public:
  // Only the exact text "v3" turns the v3 routes on; any other version gets the common table. The
  // program, the group and the version text are referred to and not copied, so they must outlive
  // the Table.
  Table(common::IProgram& p, RouterGroup& api, std::string_view version) : p_(p), api_(api), v3_(version == "v3"), version_(version) {}

  // Made by a free function, while the three below come from the program.
  Handler NoCache() const { return middleware::NoCache(); }
  Handler Auth() const { return p_.RequiresAuth(); }
  Handler NoMaint() const { return p_.NoMaint(); }
  Handler Admin() const { return p_.RequiresAdminPerms(); }
  // no-cache, RequiresAuth, NoMaint
  Chain Standard() const { return {NoCache(), Auth(), NoMaint()}; }

  // The group is opened under the one given to the constructor, so each prefix in this table is
  // relative to that parent. The chain given here applies to the routes added to the group, and
  // what a single route needs on top is listed at that route.
  RouterGroup Group(std::string_view prefix, Chain chain) const { return api_.Group(prefix, std::move(chain)); }

  common::IProgram& P() const { return p_; }
  bool V3() const { return v3_; }
  std::string_view Version() const { return version_; }

private:
  common::IProgram& p_;
  RouterGroup& api_;
  bool v3_;
  std::string_view version_;
};

// The route's handler carries the factory's name, so the table can be listed and compared.
Handler Op(std::string name, Handler h) {
  // The handler was taken by value, so the name goes on this copy, which then moves into the
  // route. Names need not be unique: one factory behind two paths gives both routes the same name,
  // as with doc.GetDocument.
  h.name = std::move(name);
  return h;
}

// The chain differs from Standard in two ways: it adds the admin check, listed after RequiresAuth,
// and it leaves NoMaint out. The group holds the route that drops maintenance mode, which has to
// be reachable while that mode is on, so putting Standard here would be a change of behaviour and
// no mere tidying.
void Adm(const Table& t) {
  auto g = t.Group("/adm", {t.NoCache(), t.Auth(), t.Admin()});
  auto& p = t.P();
  g.POST("/queries", Op("adm.CreateQuery", api::adm::CreateQuery(p)));
  // Listing and creating share a path and differ by method; with an id behind it the same path
  // reads, updates or deletes one query.
  g.GET("/queries", Op("adm.GetQueries", api::adm::GetQueries(p)));
  g.GET("/queries/:id", Op("adm.GetQuery", api::adm::GetQuery(p)));
  g.PUT("/queries/:id", Op("adm.UpdateQuery", api::adm::UpdateQuery(p)));
  g.DELETE("/queries/:id", Op("adm.DeleteQuery", api::adm::DeleteQuery(p)));
  g.POST("/exec-query", Op("adm.ExecQuery", api::adm::ExecQuery(p)));
  g.POST("/copy-debug-query", Op("adm.CopyDebugQuery", api::adm::CopyDebugQuery(p)));
  g.POST("/prepare-params", Op("adm.PrepareParams", api::adm::PrepareParams(p)));
  g.POST("/set-maintenance-mode", Op("adm.SetMaintenanceMode", api::adm::SetMaintenanceMode(p)));
  g.POST("/drop-maintenance-mode", Op("adm.DropMaintenanceMode", api::adm::DropMaintenanceMode(p)));
}

void Apps(const Table& t) {
  auto g = t.Group("/apps", t.Standard());
  auto& p = t.P();
  g.GET("/tokens", Op("apps.GetTokens", api::apps::GetTokens(p)));
  g.POST("/tokens", Op("apps.CreateToken", api::apps::CreateToken(p)));
  g.DELETE("/tokens/:id", Op("apps.DeleteToken", api::apps::DeleteToken(p)));
}

// RequiresAuth is absent from this chain, because a client that is about to log in has no session
// yet. That holds for the whole group, so logout, refresh and the password change get no
// RequiresAuth from this table either. A new route that needs a logged-in user has to list
// t.Auth() itself.
void Auth(const Table& t) {
  auto g = t.Group("/auth", {t.NoCache(), t.NoMaint()});
  auto& p = t.P();
  // Handed to the four handlers that take a version: login, login-as, refresh and login-with-card.
  // The others are built the same way for each version.
  auto v = t.Version();
  g.POST("/login", Op("auth.Login", api::auth::Login(p, v)));
  g.POST("/login-as", Op("auth.LoginAs", api::auth::LoginAs(p, v)));
  g.GET("/logout", Op("auth.Logout", api::auth::Logout(p)));
  g.POST("/change-password", Op("auth.ChangePassword", api::auth::ChangePassword(p)));
  g.GET("/refresh", Op("auth.Refresh", api::auth::Refresh(p, v)));
  g.POST("/check-code", Op("auth.CheckCode", api::auth::CheckCode(p)));
  g.POST("/check-login", Op("auth.CheckLogin", api::auth::CheckLogin(p)));
  g.POST("/change-credentials", Op("auth.ChangeCredentials", api::auth::ChangeCredentials(p)));
  g.POST("/delete-code", Op("auth.DeleteCode", api::auth::DeleteCode(p)));
  g.POST("/login-with-card", Op("auth.LoginWithCard", api::auth::LoginWithCard(p, v)));
  g.POST("/register-workplace", Op("auth.RegisterWorkplace", api::auth::RegisterWorkplace(p)));
}

// These paths exist in each version. Some of their handlers are also reached through /documents in
// v3, so a change to doc::GetList or doc::GetListTable shows under both prefixes.
void Doc(const Table& t) {
  auto g = t.Group("/doc", t.Standard());
  auto& p = t.P();
  g.POST("/getList/:idDoc/:idPrmt", Op("doc.GetList", doc::GetList(p)));
  g.POST("/getListForTable/:idDoc/:idTable", Op("doc.GetListTable", doc::GetListTable(p)));
  // Adding and deleting rows use one path and are told apart by the method, POST or DELETE.
  g.POST("/tableRows/:idDoc/:idPrmt", Op("doc.TableAdd", doc::TableAdd(p)));
  g.DELETE("/tableRows/:idDoc/:idPrmt", Op("doc.TableDel", doc::TableDel(p)));
  g.POST("/saveParams", Op("doc.SaveParams", doc::SaveParams(p)));
  g.POST("/apply-mass-change", Op("doc.ApplyMassChange", doc::ApplyMassChange(p)));
  g.POST("/addAll", Op("doc.TableAddAll", doc::TableAddAll(p)));
  g.POST("/getListForTimeline/:idDoc/:idEtap", Op("doc.GetListTimeLine", doc::GetListTimeLine(p)));
  g.POST("/saveParamTimeline", Op("doc.SaveTimeLine", doc::SaveTimeLine(p)));
  g.POST("/getTabs", Op("doc.GetTabs", doc::GetTabs(p)));
  g.POST("/createDocumentAdditionally", Op("doc.CreateDocumentAdditionally", doc::CreateDocumentAdditionally(p)));
}

// Routes on one document carry its id as the first segment, and routes on the registry as a whole
// start with a fixed word. The admin check and the larger body limit are set route by route, so
// the group itself stays on the standard chain.
void Documents(const Table& t) {
  auto g = t.Group("/documents", t.Standard());
  auto& p = t.P();
  // This pattern also fits GET paths of one fixed word further down, such as /create-document and
  // /get-columns. The table therefore depends on the router preferring a literal segment to a
  // parameter, whatever the order of registration, and a new one-word GET path here depends on it
  // too.
  g.GET("/:idDoc", Op("doc.GetDocument", doc::GetDocument(p)));
  // The same handler as above, with one more parameter, link, in the path. The factory is called
  // again, so each route has an instance of its own.
  g.GET("/:idDoc/links/:link", Op("doc.GetDocument", doc::GetDocument(p)));
  g.POST("/:idDoc/params/:idPrmt/get-mentions", Op("doc.GetMentions", doc::GetMentions(p)));
  g.GET("/:idDoc/params/:idPrmt/get-depend-param", Op("doc.GetDependParam", doc::GetDependParam(p)));
  g.POST("/:idDoc/params/:idPrmt/save-param", Op("doc.SaveParam", doc::SaveParam(p)));
  // In v3 this is a second way to the handler of /doc/getList. The parameters keep the names idDoc
  // and idPrmt that the other path uses, so one handler can serve both.
  if (t.V3()) g.POST("/:idDoc/params/:idPrmt/get-list", Op("doc.GetList", doc::GetList(p)));
  g.POST("/:idDoc/tables/:idTable", Op("doc.GetDocumentTable", doc::GetDocumentTable(p)));
  g.POST("/:idDoc/tables/:idTable/delete-all-rows", Op("doc.TableDeleteAllRows", doc::TableDeleteAllRows(p)));
  g.POST("/:idDoc/tables/:idTable/set-columns", Op("doc.TableSetColumns", doc::TableSetColumns(p)));
  g.POST("/:idDoc/tables/:idTable/set-groups", Op("doc.TableSetGroups", doc::TableSetGroups(p)));
  // The larger limit belongs to this one registration, made through what WithBodyLimit returns.
  // Routes added through g itself, before or after, keep the default.
  g.WithBodyLimit(kBulkBodyLimit).POST("/:idDoc/tables/:idTable/export", Op("doc.TableExport", doc::TableExport(p)));
  g.POST("/:idDoc/tables/:idTable/save-param", Op("doc.TableUpdate", doc::TableUpdate(p)));
  // Matches /doc/getListForTable in the same way, down to the parameter names idDoc and idTable.
  if (t.V3()) g.POST("/:idDoc/tables/:idTable/get-list", Op("doc.GetListTable", doc::GetListTable(p)));
  g.GET("/:idDoc/get-timeline", Op("doc.GetTimeline", doc::GetTimeline(p)));
  g.POST("/:idDoc/provide-scanner-code", Op("doc.ProvideScannerCode", doc::ProvideScannerCode(p)));
  g.GET("/:idDoc/copy-document", Op("documents.CopyDocument", api::documents::CopyDocument(p)));
  g.GET("/:idDoc/new-version-document", Op("doc.NewVersionDocument", doc::NewVersionDocument(p)));
  g.GET("/:idDoc/new-execution-document", Op("doc.NewExecutionDocument", doc::NewExecutionDocument(p)));
  g.POST("/:idDoc/create-report", Op("doc.CreateReport", doc::CreateReport(p)));
  g.POST("/:idDoc/open-report", Op("doc.OpenReport", doc::OpenReport(p)));
  // The time limit stands ahead of the handler so that it can answer in its place after 120
  // seconds, with the text given here. No other route in this table has one.
  g.POST("/:idDoc/set-state", middleware::TimeLimit(kSetStateLimit, kSetStateTooLong),
         Op("doc.SetState", doc::SetState(p)));
  g.POST("/get-documents", Op("doc.GetDocuments", doc::GetDocuments(p)));
  g.GET("/create-document", Op("doc.CreateDocument", doc::CreateDocument(p)));
  g.POST("/set-hard-filter", Op("documents.RegistrySaveHardFilter", api::documents::RegistrySaveHardFilter(p)));
  g.POST("/delete-hard-filter", Op("documents.RegistryDeleteHardFilter", api::documents::RegistryDeleteHardFilter(p)));
  // The four routes with "common" in their path, two for hard filters here and two for columns
  // below, ask for admin rights on top of the group's chain. Their counterparts without that word
  // do not, so the check must stay at the route and cannot move to the group.
  g.POST("/set-common-hard-filter", t.Admin(),
         Op("documents.RegistrySaveCommonHardFilter", api::documents::RegistrySaveCommonHardFilter(p)));
  g.POST("/delete-common-hard-filter", t.Admin(),
         Op("documents.RegistryDeleteCommonHardFilter", api::documents::RegistryDeleteCommonHardFilter(p)));
  g.GET("/get-columns", Op("doc.RegistryGetColumns", doc::RegistryGetColumns(p)));
  g.POST("/set-columns", Op("doc.RegistrySaveColumns", doc::RegistrySaveColumns(p)));
  g.GET("/delete-columns", Op("doc.RegistryDeleteColumns", doc::RegistryDeleteColumns(p)));
  g.POST("/set-common-columns", t.Admin(), Op("doc.RegistrySaveCommonColumns", doc::RegistrySaveCommonColumns(p)));
  g.GET("/delete-common-columns", t.Admin(), Op("doc.RegistryDeleteCommonColumns", doc::RegistryDeleteCommonColumns(p)));
  g.POST("/search-object", Op("doc.SearchObject", doc::SearchObject(p)));
  g.WithBodyLimit(kBulkBodyLimit).POST("/export", Op("doc.RegistryExport", doc::RegistryExport(p)));
  g.POST("/history", Op("documents.GetHistory", api::documents::GetHistory(p)));
}

// The group adds nothing but the no-cache headers, because its routes differ in what they require.
// Each one lists its own checks: /pdm and /docsync take RequiresAuth and NoMaint, the other two
// NoMaint alone. A route added here without such a list would get neither.
void Ext(const Table& t) {
  auto g = t.Group("/ext", {t.NoCache()});
  auto& p = t.P();
  g.WithBodyLimit(kBulkBodyLimit).POST("/pdm", t.Auth(), t.NoMaint(), Op("pdm.SaveProduct", pdm::SaveProduct(p)));
  g.WithBodyLimit(kBulkBodyLimit).POST("/docsync", t.Auth(), t.NoMaint(), Op("ext1c.ReceiveObjects", ext1c::ReceiveObjects(p)));
  // The limit of 10000000 bytes lies above the default of 8 MiB, which is 8388608 bytes. Without
  // it an answer between the two sizes, accepted over the websocket, would be refused here with
  // 413.
  g.WithBodyLimit(kAgentBodyLimit).POST("/submit-data", t.NoMaint(), Op("ext.SubmitData", api::ext::SubmitData(p)));
  // The name of the sending system is part of the path, so one route takes the events of several.
  // The body stays under the default limit.
  g.POST("/receive-acs-events/:acsName", t.NoMaint(), Op("ext.ReceiveAcsEvents", api::ext::ReceiveAcsEvents(p)));
}

// The version picks one of two sets of handlers for the same paths. Exactly one branch runs per
// table, so no path is registered twice. The v3 set has /classes in addition, and its names start
// with v3favorites, which keeps the two apart in a listing. Services and reports stand after the
// branches because both versions share those handlers.
void Favorites(const Table& t) {
  auto g = t.Group("/favorites", t.Standard());
  auto& p = t.P();
  if (t.V3()) {
    namespace f3 = api::v3::favorites;
    // An empty path is the group's own prefix, here /favorites.
    g.GET("", Op("v3favorites.GetFavorites", f3::GetFavorites(p)));
    g.POST("", Op("v3favorites.SetFavorites", f3::SetFavorites(p)));
    g.GET("/documents", Op("v3favorites.GetFavoritesDocuments", f3::GetFavoritesDocuments(p)));
    g.POST("/documents", Op("v3favorites.SetFavoritesDocuments", f3::SetFavoritesDocuments(p)));
    g.GET("/classes", Op("v3favorites.GetFavoritesClasses", f3::GetFavoritesClasses(p)));
    g.POST("/classes", Op("v3favorites.SetFavoritesClasses", f3::SetFavoritesClasses(p)));
  } else {
    namespace f = api::favorites;
    g.GET("", Op("favorites.GetFavorites", f::GetFavorites(p)));
    g.POST("", Op("favorites.SetFavorites", f::SetFavorites(p)));
    g.GET("/documents", Op("favorites.GetFavoritesDocuments", f::GetFavoritesDocuments(p)));
    g.POST("/documents", Op("favorites.SetFavoritesDocuments", f::SetFavoritesDocuments(p)));
  }
  g.GET("/services", Op("favorites.GetFavoritesServices", api::favorites::GetFavoritesServices(p)));
  g.POST("/services", Op("favorites.SetFavoritesServices", api::favorites::SetFavoritesServices(p)));
  g.GET("/reports", Op("favorites.GetFavoritesReports", api::favorites::GetFavoritesReports(p)));
  g.POST("/reports", Op("favorites.SetFavoritesReports", api::favorites::SetFavoritesReports(p)));
}

void Files(const Table& t) {
  // No group middleware: file answers carry no no-cache headers, and downloads decide access themselves.
  auto g = t.Group("/files", {});
  auto& p = t.P();
  // The one route of the group that lists RequiresAuth. Its limit is 268435456 bytes, 32 times the
  // default.
  g.WithBodyLimit(kUploadBodyLimit).POST("/upload", t.Auth(), t.NoMaint(), Op("files.UploadFile", api::files::UploadFile(p)));
  // HEAD is registered on its own beside GET, with the same checks and the same factory. The two
  // must be changed together, or a client asking for the headers would be treated differently from
  // one asking for the file. Handle takes the whole chain as one list with the handler at its end.
  g.Handle("HEAD", "/download/:fileId", {t.NoMaint(), Op("files.DownloadFile", api::files::DownloadFile(p))});
  g.GET("/download/:fileId", t.NoMaint(), Op("files.DownloadFile", api::files::DownloadFile(p)));
  // The longer form has the file's name as a last segment after the id and a handler of its own.
  // It has one segment more than the form above, so the two patterns cannot match the same path.
  g.Handle("HEAD", "/download/:fileId/:origName",
           {t.NoMaint(), Op("files.DownloadFileWithOrigName", api::files::DownloadFileWithOrigName(p))});
  g.GET("/download/:fileId/:origName", t.NoMaint(),
        Op("files.DownloadFileWithOrigName", api::files::DownloadFileWithOrigName(p)));
}

// All seven routes are POST, the one that gets the chart included, so each can take its input from
// a body.
void Gantt(const Table& t) {
  auto g = t.Group("/gantt", t.Standard());
  auto& p = t.P();
  g.POST("/getGantt", Op("gantt.GetGantt", api::gantt::GetGantt(p)));
  g.POST("/drag", Op("gantt.ActionDrag", api::gantt::ActionDrag(p)));
  g.POST("/context-menu", Op("gantt.ActionContextMenu", api::gantt::ActionContextMenu(p)));
  g.POST("/undo", Op("gantt.ActionUndo", api::gantt::ActionUndo(p)));
  g.POST("/undoAll", Op("gantt.ActionUndoAll", api::gantt::ActionUndoAll(p)));
  g.POST("/commit", Op("gantt.ActionCommit", api::gantt::ActionCommit(p)));
  g.POST("/click", Op("gantt.ActionClick", api::gantt::ActionClick(p)));
}

// Even the version and the contacts stand behind the standard chain, so a client cannot ask for
// them before it has logged in.
void Info(const Table& t) {
  auto g = t.Group("/info", t.Standard());
  g.GET("/get-version", Op("info.GetVersion", api::info::GetVersion(t.P())));
  g.GET("/get-contacts", Op("info.GetContacts", api::info::GetContacts(t.P())));
}

// The standard chain covers the user. The two operation task handlers go further and check access
// for the terminal named in the body, which can be done only after the body has been decoded and
// so has no place in a middleware here.
void Kiosk(const Table& t) {
  auto g = t.Group("/kiosk", t.Standard());
  auto& p = t.P();
  g.POST("", Op("kiosk.GetKiosk", api::kiosk::GetKiosk(p)));
  g.POST("/execute", Op("kiosk.Execute", api::kiosk::Execute(p)));
  g.POST("/oper-task-perform", Op("kiosk.OperTaskPerform", api::kiosk::OperTaskPerform(p)));
  g.POST("/oper-task-find", Op("kiosk.OperTaskFind", api::kiosk::OperTaskFind(p)));
}

// The kiosk list is the one POST of the group; the others are GET and name what they list in the
// path or the query.
void List(const Table& t) {
  auto g = t.Group("/list", t.Standard());
  auto& p = t.P();
  g.GET("/get-list-org/:idCls", Op("list.GetOrgs", list::GetOrgs(p)));
  g.GET("/get-list-org-serv/:idServ", Op("list.GetOrgsServ", list::GetOrgsServ(p)));
  g.GET("/get-list-doc", Op("list.GetListDoc", list::GetListDoc(p)));
  g.GET("/get-list-serv", Op("list.GetListServ", list::GetListServ(p)));
  g.GET("/get-list-rep", Op("list.GetListRep", list::GetListRep(p)));
  g.POST("/get-list-org-kiosk", Op("list.GetOrgsKiosk", list::GetOrgsKiosk(p)));
}

// The two routes need not be called in order. Sending reads the prepared mail again and takes the
// sender and the organisation from it, so it does not rely on what an earlier get-fields call
// returned.
void Postman(const Table& t) {
  auto g = t.Group("/postman", t.Standard());
  g.POST("/get-fields", Op("postman.GetFields", api::postman::GetFields(t.P())));
  g.POST("/send-mail", Op("postman.SendMail", api::postman::SendMail(t.P())));
}

// Called for v3 alone. A preset is addressed below its class: PUT /registry/5/presets/7 arrives
// with classId 5 and presetId 7. The path without a preset id lists or creates, the one with it
// reads, updates or deletes, and the two set- routes are POST actions on one preset.
void Registry(const Table& t) {
  auto g = t.Group("/registry", t.Standard());
  auto& p = t.P();
  namespace r = api::v3::registry;
  g.GET("/:classId/presets", Op("registry.ListPresets", r::ListPresets(p)));
  g.POST("/:classId/presets", Op("registry.CreatePreset", r::CreatePreset(p)));
  g.GET("/:classId/presets/:presetId", Op("registry.ReadPreset", r::ReadPreset(p)));
  g.PUT("/:classId/presets/:presetId", Op("registry.UpdatePreset", r::UpdatePreset(p)));
  g.DELETE("/:classId/presets/:presetId", Op("registry.DeletePreset", r::DeletePreset(p)));
  g.POST("/:classId/presets/:presetId/set-shared", Op("registry.SetSharedPreset", r::SetSharedPreset(p)));
  g.POST("/:classId/presets/:presetId/set-default", Op("registry.SetDefaultPreset", r::SetDefaultPreset(p)));
}

// The counterpart of /doc for services, and a prefix of its own beside /services below. The group
// has no version switch, so v2 and v3 get the same routes.
void Service(const Table& t) {
  auto g = t.Group("/service", t.Standard());
  auto& p = t.P();
  // The second parameter is called idPrmt here, while the matching /doc route calls it idTable.
  // Before aligning the two names, look at how the handler reads its parameters.
  g.POST("/getListForTable/:idServ/:idPrmt", Op("serv.GetListTable", serv::GetListTable(p)));
  g.POST("/getList/:idServ/:idPrmt", Op("serv.GetList", serv::GetList(p)));
  g.POST("/apply-mass-change", Op("serv.ApplyMassChange", serv::ApplyMassChange(p)));
  g.POST("/tableRows/:idServ/:idPrmt", Op("serv.TableAdd", serv::TableAdd(p)));
  g.DELETE("/tableRows/:idServ/:idPrmt", Op("serv.TableDel", serv::TableDel(p)));
  g.POST("/getTabs", Op("serv.GetTabs", serv::GetTabs(p)));
  g.POST("/getListForGantt/:idServ/:idPrmt", Op("serv.GetListGantt", serv::GetListGantt(p)));
  g.POST("/addAll", Op("serv.TableAddAll", serv::TableAddAll(p)));
}

// The counterpart of /documents for services: the id comes first, then params or tables with an id
// of their own. Unlike there, no path here is a single fixed word, so GET /:idServ competes with
// no literal path.
void Services(const Table& t) {
  auto g = t.Group("/services", t.Standard());
  auto& p = t.P();
  g.GET("/:idServ", Op("serv.GetService", serv::GetService(p)));
  // As with documents, both paths lead to one handler, and the second also carries link.
  g.GET("/:idServ/links/:link", Op("serv.GetService", serv::GetService(p)));
  g.POST("/:idServ/params/:idPrmt/save-param", Op("serv.SaveParam", serv::SaveParam(p)));
  g.POST("/:idServ/tables/:idTable", Op("serv.GetTable", serv::GetTable(p)));
  g.POST("/:idServ/tables/:idTable/delete-all-rows", Op("serv.TableDeleteAllRows", serv::TableDeleteAllRows(p)));
  g.POST("/:idServ/tables/:idTable/set-columns", Op("serv.TableSetColumns", serv::TableSetColumns(p)));
  g.POST("/:idServ/tables/:idTable/set-groups", Op("serv.TableSetGroups", serv::TableSetGroups(p)));
  // Raised for the same reason as the document exports: the rows to be written come in the request
  // body.
  g.WithBodyLimit(kBulkBodyLimit).POST("/:idServ/tables/:idTable/export", Op("serv.TableExport", serv::TableExport(p)));
  g.POST("/:idServ/tables/:idTable/save-param", Op("serv.TableUpdate", serv::TableUpdate(p)));
  g.POST("/:idServ/provide-scanner-code", Op("serv.ProvideScannerCode", serv::ProvideScannerCode(p)));
  g.POST("/:idServ/create-report", Op("serv.CreateReport", serv::CreateReport(p)));
  g.GET("/:idServ/params/:idPrmt/get-depend-param", Op("serv.GetDependParam", serv::GetDependParam(p)));
  g.POST("/:idServ/exec-action", Op("serv.ExecAction", serv::ExecAction(p)));
}

// Holds the groups that have few routes or no function of their own. Each sits in its own block,
// so the name g can be used again and a route cannot land in the previous group by mistake. All of
// them use the standard chain.
void Rest(const Table& t) {
  auto& p = t.P();
  {
    auto g = t.Group("/tabs", t.Standard());
    g.GET("/get-pinned-tabs", Op("tabs.GetPinnedTabs", api::tabs::GetPinnedTabs(p)));
    g.POST("/refresh-pinned-tabs", Op("tabs.RefreshPinnedTabs", api::tabs::RefreshPinnedTabs(p)));
  }
  {
    auto g = t.Group("/tables", t.Standard());
    g.POST("/set-hard-filter", Op("tables.SetHardFilter", api::tables::SetHardFilter(p)));
    g.POST("/delete-hard-filter", Op("tables.DeleteHardFilter", api::tables::DeleteHardFilter(p)));
    // As under /documents, the common filters need the admin check at the route, while the two
    // above do without it.
    g.POST("/set-common-hard-filter", t.Admin(), Op("tables.SetCommonHardFilter", api::tables::SetCommonHardFilter(p)));
    g.POST("/delete-common-hard-filter", t.Admin(),
           Op("tables.DeleteCommonHardFilter", api::tables::DeleteCommonHardFilter(p)));
  }
  {
    auto g = t.Group("/tasks", t.Standard());
    g.GET("", Op("tasks.GetTasks", api::tasks::GetTasks(p)));
  }
  {
    auto g = t.Group("/sessions", t.Standard());
    g.GET("", Op("sessions.UserLoadSessions", api::sessions::UserLoadSessions(p)));
    // The id in the path says which session to close; the list above comes from the bare prefix.
    g.DELETE("/:id", Op("sessions.UserCloseSession", api::sessions::UserCloseSession(p)));
  }
  {
    auto g = t.Group("/tools", t.Standard());
    g.POST("/qrcode", Op("tools.QRCode", api::tools::QRCode(p)));
  }
  {
    auto g = t.Group("/user", t.Standard());
    namespace u = api::user;
    g.GET("/base-tabs", Op("user.GetBaseTabs", u::GetBaseTabs(p)));
    g.GET("/profile", Op("user.GetProfile", u::GetProfile(p)));
    g.GET("/mode-dnd", Op("user.GetModeDND", u::GetModeDND(p)));
    g.POST("/mode-dnd", Op("user.SetModeDND", u::SetModeDND(p)));
    g.GET("/notifications", Op("user.GetEmailNotificationsSettings", u::GetEmailNotificationsSettings(p)));
    g.POST("/notifications", Op("user.SetEmailNotificationsSettings", u::SetEmailNotificationsSettings(p)));
    g.POST("/notifications/subscribe", Op("user.EmailSubscribe", u::EmailSubscribe(p)));
    g.POST("/notifications/subscribe-confirm", Op("user.EmailSubscribeConfirm", u::EmailSubscribeConfirm(p)));
    g.GET("/notifications/unsubscribe", Op("user.EmailUnsubscribe", u::EmailUnsubscribe(p)));
    g.GET("/download-photo", Op("user.DownloadPhoto", u::DownloadPhoto(p)));
    // Photos get the same limit as file uploads, set for this one route; the rest of /user keeps
    // the default.
    g.WithBodyLimit(kUploadBodyLimit).POST("/upload-photo", Op("user.UploadPhoto", u::UploadPhoto(p)));
    g.GET("/delete-photo", Op("user.DeletePhoto", u::DeletePhoto(p)));
  }
}

}  // namespace

// The Table lives only during this call. Handlers are built from the program it refers to, which
// therefore has to outlive the routes, and must not hold on to the Table itself. Passing "v3"
// changes four things: two get-list routes under /documents, the set of favorites handlers, the
// /registry group, and the version given to the login handlers.
void RegisterTable(common::IProgram& program, RouterGroup& api, std::string_view version) {
  Table t(program, api, version);
  Adm(t);
  Apps(t);
  Auth(t);
  Doc(t);
  Documents(t);
  Ext(t);
  Favorites(t);
  Files(t);
  Gantt(t);
  Info(t);
  Kiosk(t);
  List(t);
  Postman(t);
  // Left out for other versions, so a request to /registry finds no route from this table there.
  if (t.V3()) Registry(t);
  Service(t);
  Services(t);
  Rest(t);
}

// The version is a string literal, which lives as long as the program, so the views made of it
// stay valid in handlers that keep them.
void RegisterRoutes(common::IProgram& program, RouterGroup& api) { RegisterTable(program, api, "v2"); }

}  // namespace tarvik::api::v2
