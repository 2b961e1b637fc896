/*
 * Builds, for API version 2 or 3, the list of route groups that a test compares with what the
 * router has registered. A group joins a path prefix, a shared middleware chain and its routes;
 * the reader puts the prefix before each path and the shared chain before each route's own. The
 * result is compared as text, so names, letter case and single spaces must match the router's
 * listing exactly. The order of groups and rows has no effect, because the test sorts both sides.
 */
#pragma once
// The route tables as the server documents them, written out independently of the code that
// registers them: "METHOD path | middlewares and handler".

#include <string>
#include <vector>

namespace tarvik::api::testing {

// A plain aggregate, so groups can be written as nested braces. The pointers own nothing; they
// point to string literals, which live as long as the program, so copying a group is harmless.
struct ExpectedGroup {
  const char* prefix;
  // Names separated by one space, in the order the router lists them. An empty string means the
  // group adds none, and the reader then leaves out the joining space.
  const char* chain;  // the group's middlewares
  // Each row needs exactly these three entries, since the reader takes them by index without
  // checking the length. An empty path means the route sits on the prefix itself, with no trailing
  // slash.
  std::vector<std::vector<const char*>> routes;  // method, path, handler chain after the group's
};

// With false the table has 21 groups and 149 routes, with true 22 groups and 160 routes. The tests
// assert these totals as well, so adding or removing a row means changing the numbers there too.
inline std::vector<ExpectedGroup> ExpectedTable(bool v3) {
  // Shared by the groups that need no other chain. Editing it changes the expected line of every
  // route in those groups, so a group with a different chain spells out its own.
  const char* std_chain = "NoCache RequiresAuth NoMaint";
  std::vector<ExpectedGroup> t;
  // RequiresAdminPerms stands in the shared chain here, so the rows don't repeat it. NoMaint is
  // not part of this chain, and the two maintenance mode routes are therefore expected without it.
  t.push_back({"/adm", "NoCache RequiresAuth RequiresAdminPerms",
               {{"POST", "/queries", "adm.CreateQuery"},
                {"GET", "/queries", "adm.GetQueries"},
                {"GET", "/queries/:id", "adm.GetQuery"},
                {"PUT", "/queries/:id", "adm.UpdateQuery"},
                {"DELETE", "/queries/:id", "adm.DeleteQuery"},
                {"POST", "/exec-query", "adm.ExecQuery"},
                {"POST", "/copy-debug-query", "adm.CopyDebugQuery"},
                {"POST", "/prepare-params", "adm.PrepareParams"},
                {"POST", "/set-maintenance-mode", "adm.SetMaintenanceMode"},
                {"POST", "/drop-maintenance-mode", "adm.DropMaintenanceMode"}}});
  // With base "/api/v2" the last row becomes "DELETE /api/v2/apps/tokens/:id | NoCache
  // RequiresAuth NoMaint apps.DeleteToken".
  t.push_back({"/apps", std_chain,
               {{"GET", "/tokens", "apps.GetTokens"}, {"POST", "/tokens", "apps.CreateToken"}, {"DELETE", "/tokens/:id", "apps.DeleteToken"}}});
  // RequiresAuth is left out because logging in has to work before there is a session. The rows
  // add no middleware of their own, so all eleven routes are expected with just these two.
  t.push_back({"/auth", "NoCache NoMaint",
               {{"POST", "/login", "auth.Login"},
                {"POST", "/login-as", "auth.LoginAs"},
                {"GET", "/logout", "auth.Logout"},
                {"POST", "/change-password", "auth.ChangePassword"},
                {"GET", "/refresh", "auth.Refresh"},
                {"POST", "/check-code", "auth.CheckCode"},
                {"POST", "/check-login", "auth.CheckLogin"},
                {"POST", "/change-credentials", "auth.ChangeCredentials"},
                {"POST", "/delete-code", "auth.DeleteCode"},
                {"POST", "/login-with-card", "auth.LoginWithCard"},
                {"POST", "/register-workplace", "auth.RegisterWorkplace"}}});
  // The two tableRows entries share one path and differ by method: POST leads to TableAdd, DELETE
  // to TableDel. A route is therefore identified by method and path together, never by path alone.
  t.push_back({"/doc", std_chain,
               {{"POST", "/getList/:idDoc/:idPrmt", "doc.GetList"},
                {"POST", "/getListForTable/:idDoc/:idTable", "doc.GetListTable"},
                {"POST", "/tableRows/:idDoc/:idPrmt", "doc.TableAdd"},
                {"DELETE", "/tableRows/:idDoc/:idPrmt", "doc.TableDel"},
                {"POST", "/saveParams", "doc.SaveParams"},
                {"POST", "/apply-mass-change", "doc.ApplyMassChange"},
                {"POST", "/addAll", "doc.TableAddAll"},
                {"POST", "/getListForTimeline/:idDoc/:idEtap", "doc.GetListTimeLine"},
                {"POST", "/saveParamTimeline", "doc.SaveTimeLine"},
                {"POST", "/getTabs", "doc.GetTabs"},
                {"POST", "/createDocumentAdditionally", "doc.CreateDocumentAdditionally"}}});
  // Kept in a variable instead of being pushed at once, because version 3 appends rows to it
  // below. Middlewares named in a row follow the group's, so set-state is expected as "NoCache
  // RequiresAuth NoMaint TimeLimit doc.SetState". Fixed paths such as GET /create-document stand
  // beside GET /:idDoc, and both must be registered as separate routes.
  ExpectedGroup documents{"/documents", std_chain,
                          {{"GET", "/:idDoc", "doc.GetDocument"},
                           {"GET", "/:idDoc/links/:link", "doc.GetDocument"},
                           {"POST", "/:idDoc/params/:idPrmt/get-mentions", "doc.GetMentions"},
                           {"GET", "/:idDoc/params/:idPrmt/get-depend-param", "doc.GetDependParam"},
                           {"POST", "/:idDoc/params/:idPrmt/save-param", "doc.SaveParam"},
                           {"POST", "/:idDoc/tables/:idTable", "doc.GetDocumentTable"},
                           {"POST", "/:idDoc/tables/:idTable/delete-all-rows", "doc.TableDeleteAllRows"},
                           {"POST", "/:idDoc/tables/:idTable/set-columns", "doc.TableSetColumns"},
                           {"POST", "/:idDoc/tables/:idTable/set-groups", "doc.TableSetGroups"},
                           {"POST", "/:idDoc/tables/:idTable/export", "doc.TableExport"},
                           {"POST", "/:idDoc/tables/:idTable/save-param", "doc.TableUpdate"},
                           {"GET", "/:idDoc/get-timeline", "doc.GetTimeline"},
                           {"POST", "/:idDoc/provide-scanner-code", "doc.ProvideScannerCode"},
                           {"GET", "/:idDoc/copy-document", "documents.CopyDocument"},
                           {"GET", "/:idDoc/new-version-document", "doc.NewVersionDocument"},
                           {"GET", "/:idDoc/new-execution-document", "doc.NewExecutionDocument"},
                           {"POST", "/:idDoc/create-report", "doc.CreateReport"},
                           {"POST", "/:idDoc/open-report", "doc.OpenReport"},
                           {"POST", "/:idDoc/set-state", "TimeLimit doc.SetState"},
                           {"POST", "/get-documents", "doc.GetDocuments"},
                           {"GET", "/create-document", "doc.CreateDocument"},
                           {"POST", "/set-hard-filter", "documents.RegistrySaveHardFilter"},
                           {"POST", "/delete-hard-filter", "documents.RegistryDeleteHardFilter"},
                           {"POST", "/set-common-hard-filter", "RequiresAdminPerms documents.RegistrySaveCommonHardFilter"},
                           {"POST", "/delete-common-hard-filter", "RequiresAdminPerms documents.RegistryDeleteCommonHardFilter"},
                           {"GET", "/get-columns", "doc.RegistryGetColumns"},
                           {"POST", "/set-columns", "doc.RegistrySaveColumns"},
                           {"GET", "/delete-columns", "doc.RegistryDeleteColumns"},
                           {"POST", "/set-common-columns", "RequiresAdminPerms doc.RegistrySaveCommonColumns"},
                           {"GET", "/delete-common-columns", "RequiresAdminPerms doc.RegistryDeleteCommonColumns"},
                           {"POST", "/search-object", "doc.SearchObject"},
                           {"POST", "/export", "doc.RegistryExport"},
                           {"POST", "/history", "documents.GetHistory"}}};
  // Has to come before the push_back below, which stores a copy; rows appended after it would not
  // reach the table.
  if (v3) {
    // A second path to the handler that /doc/getList/:idDoc/:idPrmt also uses; the older path
    // stays in both versions.
    documents.routes.push_back({"POST", "/:idDoc/params/:idPrmt/get-list", "doc.GetList"});
    // Likewise a second path to the handler behind /doc/getListForTable/:idDoc/:idTable.
    documents.routes.push_back({"POST", "/:idDoc/tables/:idTable/get-list", "doc.GetListTable"});
  }
  t.push_back(documents);
  // Just NoCache is common to these routes, so the rows carry the rest: pdm and docsync add
  // RequiresAuth and NoMaint, the other two NoMaint alone. The first row joins to "NoCache
  // RequiresAuth NoMaint pdm.SaveProduct", the same text as if the group had the standard chain,
  // so the comparison doesn't show where a middleware was attached.
  t.push_back({"/ext", "NoCache",
               {{"POST", "/pdm", "RequiresAuth NoMaint pdm.SaveProduct"},
                {"POST", "/docsync", "RequiresAuth NoMaint ext1c.ReceiveObjects"},
                {"POST", "/submit-data", "NoMaint ext.SubmitData"},
                {"POST", "/receive-acs-events/:acsName", "NoMaint ext.ReceiveAcsEvents"}}});
  // The prefix exists in both versions with different handlers. Version 3 answers the root and
  // /documents from v3favorites and adds two /classes routes, while /services and /reports keep
  // the favorites handlers, giving ten rows against eight. A change to those four shared rows must
  // be made in both branches.
  if (v3) {
    t.push_back({"/favorites", std_chain,
                 {{"GET", "", "v3favorites.GetFavorites"},
                  {"POST", "", "v3favorites.SetFavorites"},
                  {"GET", "/documents", "v3favorites.GetFavoritesDocuments"},
                  {"POST", "/documents", "v3favorites.SetFavoritesDocuments"},
                  {"GET", "/classes", "v3favorites.GetFavoritesClasses"},
                  {"POST", "/classes", "v3favorites.SetFavoritesClasses"},
                  {"GET", "/services", "favorites.GetFavoritesServices"},
                  {"POST", "/services", "favorites.SetFavoritesServices"},
                  {"GET", "/reports", "favorites.GetFavoritesReports"},
                  {"POST", "/reports", "favorites.SetFavoritesReports"}}});
  } else {
    // The empty path gives "GET /api/v2/favorites", without a slash at the end.
    t.push_back({"/favorites", std_chain,
                 {{"GET", "", "favorites.GetFavorites"},
                  {"POST", "", "favorites.SetFavorites"},
                  {"GET", "/documents", "favorites.GetFavoritesDocuments"},
                  {"POST", "/documents", "favorites.SetFavoritesDocuments"},
                  {"GET", "/services", "favorites.GetFavoritesServices"},
                  {"POST", "/services", "favorites.SetFavoritesServices"},
                  {"GET", "/reports", "favorites.GetFavoritesReports"},
                  {"POST", "/reports", "favorites.SetFavoritesReports"}}});
  }
  // With no shared chain, each row lists everything that runs before its handler. NoCache appears
  // in none of them, which the header test relies on for downloads. HEAD has rows of its own
  // because the router lists it as a route separate from GET, though both lead to the same
  // handler.
  t.push_back({"/files", "",
               {{"POST", "/upload", "RequiresAuth NoMaint files.UploadFile"},
                {"HEAD", "/download/:fileId", "NoMaint files.DownloadFile"},
                {"GET", "/download/:fileId", "NoMaint files.DownloadFile"},
                {"HEAD", "/download/:fileId/:origName", "NoMaint files.DownloadFileWithOrigName"},
                {"GET", "/download/:fileId/:origName", "NoMaint files.DownloadFileWithOrigName"}}});
  // Letter case counts in the comparison: /undo and /undoAll are two routes, and "/undoall" in the
  // router would be reported as a difference.
  t.push_back({"/gantt", std_chain,
               {{"POST", "/getGantt", "gantt.GetGantt"},
                {"POST", "/drag", "gantt.ActionDrag"},
                {"POST", "/context-menu", "gantt.ActionContextMenu"},
                {"POST", "/undo", "gantt.ActionUndo"},
                {"POST", "/undoAll", "gantt.ActionUndoAll"},
                {"POST", "/commit", "gantt.ActionCommit"},
                {"POST", "/click", "gantt.ActionClick"}}});
  t.push_back({"/info", std_chain, {{"GET", "/get-version", "info.GetVersion"}, {"GET", "/get-contacts", "info.GetContacts"}}});
  // The first row has an empty path, so it is expected as "POST /api/v2/kiosk".
  t.push_back({"/kiosk", std_chain,
               {{"POST", "", "kiosk.GetKiosk"},
                {"POST", "/execute", "kiosk.Execute"},
                {"POST", "/oper-task-perform", "kiosk.OperTaskPerform"},
                {"POST", "/oper-task-find", "kiosk.OperTaskFind"}}});
  // Parameter names are part of the compared text. Renaming :idCls in the router fails the test
  // even though the same URLs would still match.
  t.push_back({"/list", std_chain,
               {{"GET", "/get-list-org/:idCls", "list.GetOrgs"},
                {"GET", "/get-list-org-serv/:idServ", "list.GetOrgsServ"},
                {"GET", "/get-list-doc", "list.GetListDoc"},
                {"GET", "/get-list-serv", "list.GetListServ"},
                {"GET", "/get-list-rep", "list.GetListRep"},
                {"POST", "/get-list-org-kiosk", "list.GetOrgsKiosk"}}});
  t.push_back({"/postman", std_chain, {{"POST", "/get-fields", "postman.GetFields"}, {"POST", "/send-mail", "postman.SendMail"}}});
  // The one group that exists in version 3 alone; its seven rows are part of the difference
  // between the two totals.
  if (v3) {
    // One path can carry several methods: /:classId/presets/:presetId has GET, PUT and DELETE. The
    // set-shared and set-default rows are POST routes, and a test also checks that set-default has
    // no GET form.
    t.push_back({"/registry", std_chain,
                 {{"GET", "/:classId/presets", "registry.ListPresets"},
                  {"POST", "/:classId/presets", "registry.CreatePreset"},
                  {"GET", "/:classId/presets/:presetId", "registry.ReadPreset"},
                  {"PUT", "/:classId/presets/:presetId", "registry.UpdatePreset"},
                  {"DELETE", "/:classId/presets/:presetId", "registry.DeletePreset"},
                  {"POST", "/:classId/presets/:presetId/set-shared", "registry.SetSharedPreset"},
                  {"POST", "/:classId/presets/:presetId/set-default", "registry.SetDefaultPreset"}}});
  }
  // A separate group from /services below, despite the similar prefix. Both are needed, since the
  // prefixes are joined as plain text and neither covers the other's routes.
  t.push_back({"/service", std_chain,
               {{"POST", "/getListForTable/:idServ/:idPrmt", "serv.GetListTable"},
                {"POST", "/getList/:idServ/:idPrmt", "serv.GetList"},
                {"POST", "/apply-mass-change", "serv.ApplyMassChange"},
                {"POST", "/tableRows/:idServ/:idPrmt", "serv.TableAdd"},
                {"DELETE", "/tableRows/:idServ/:idPrmt", "serv.TableDel"},
                {"POST", "/getTabs", "serv.GetTabs"},
                {"POST", "/getListForGantt/:idServ/:idPrmt", "serv.GetListGantt"},
                {"POST", "/addAll", "serv.TableAddAll"}}});
  // GetService is expected on two paths, with and without a link segment, just as GetDocument is
  // in /documents. Many of the table and parameter paths follow that group too, but with serv
  // handlers.
  t.push_back({"/services", std_chain,
               {{"GET", "/:idServ", "serv.GetService"},
                {"GET", "/:idServ/links/:link", "serv.GetService"},
                {"POST", "/:idServ/params/:idPrmt/save-param", "serv.SaveParam"},
                {"POST", "/:idServ/tables/:idTable", "serv.GetTable"},
                {"POST", "/:idServ/tables/:idTable/delete-all-rows", "serv.TableDeleteAllRows"},
                {"POST", "/:idServ/tables/:idTable/set-columns", "serv.TableSetColumns"},
                {"POST", "/:idServ/tables/:idTable/set-groups", "serv.TableSetGroups"},
                {"POST", "/:idServ/tables/:idTable/export", "serv.TableExport"},
                {"POST", "/:idServ/tables/:idTable/save-param", "serv.TableUpdate"},
                {"POST", "/:idServ/provide-scanner-code", "serv.ProvideScannerCode"},
                {"POST", "/:idServ/create-report", "serv.CreateReport"},
                {"GET", "/:idServ/params/:idPrmt/get-depend-param", "serv.GetDependParam"},
                {"POST", "/:idServ/exec-action", "serv.ExecAction"}}});
  t.push_back({"/tabs", std_chain,
               {{"GET", "/get-pinned-tabs", "tabs.GetPinnedTabs"}, {"POST", "/refresh-pinned-tabs", "tabs.RefreshPinnedTabs"}}});
  // The two common filter rows add RequiresAdminPerms after the standard chain, so it comes behind
  // NoMaint here, while in /adm it directly follows RequiresAuth. The order matters because the
  // chains are compared as text.
  t.push_back({"/tables", std_chain,
               {{"POST", "/set-hard-filter", "tables.SetHardFilter"},
                {"POST", "/delete-hard-filter", "tables.DeleteHardFilter"},
                {"POST", "/set-common-hard-filter", "RequiresAdminPerms tables.SetCommonHardFilter"},
                {"POST", "/delete-common-hard-filter", "RequiresAdminPerms tables.DeleteCommonHardFilter"}}});
  t.push_back({"/tasks", std_chain, {{"GET", "", "tasks.GetTasks"}}});
  // The list sits on the prefix itself, while closing takes the session's id as a path segment.
  t.push_back({"/sessions", std_chain, {{"GET", "", "sessions.UserLoadSessions"}, {"DELETE", "/:id", "sessions.UserCloseSession"}}});
  t.push_back({"/tools", std_chain, {{"POST", "/qrcode", "tools.QRCode"}}});
  // Pairs such as GET and POST /mode-dnd count as two routes. These twelve rows complete the 149
  // of version 2.
  t.push_back({"/user", std_chain,
               {{"GET", "/base-tabs", "user.GetBaseTabs"},
                {"GET", "/profile", "user.GetProfile"},
                {"GET", "/mode-dnd", "user.GetModeDND"},
                {"POST", "/mode-dnd", "user.SetModeDND"},
                {"GET", "/notifications", "user.GetEmailNotificationsSettings"},
                {"POST", "/notifications", "user.SetEmailNotificationsSettings"},
                {"POST", "/notifications/subscribe", "user.EmailSubscribe"},
                {"POST", "/notifications/subscribe-confirm", "user.EmailSubscribeConfirm"},
                {"GET", "/notifications/unsubscribe", "user.EmailUnsubscribe"},
                {"GET", "/download-photo", "user.DownloadPhoto"},
                {"POST", "/upload-photo", "user.UploadPhoto"},
                {"GET", "/delete-photo", "user.DeletePhoto"}}});
  return t;
}

}  // namespace tarvik::api::testing
