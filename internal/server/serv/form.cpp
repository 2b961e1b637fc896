/*
 * Opens a service form: reads the stored layout, has the user's old values cleared, reads header
 * and parameter rows, and for a tab also writes defaults and fills in the values. GetService
 * checks the ids and leases three connections; a FormRequest then carries one opening through its
 * steps, which share the card and the parameter rows. The steps depend on their order: clearing
 * comes before defaulting, and defaulting before the values are read. A step that fails has
 * already answered the client, so Run just stops.
 */
#include "internal/server/serv/form.h"

#include <string>
#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/common/card.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/common/descriptors.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/predicates.h"
#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "internal/server/serv/form_query.h"
#include "internal/server/serv/form_values.h"
#include "internal/server/serv/service_ids.h"
#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/json_record.h"

namespace tarvik::serv {
namespace {

using common::ConfigParam;
using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kWrongService = "Неправильный идентификатор сервиса";
constexpr std::string_view kNoClass = "Ошибка! Не удалось определить класс";
constexpr std::string_view kNoStructure = "Не удалось получить структуру класса";
constexpr std::string_view kBadConfig = "Ошибка! Не удалось получить структуру класса";
constexpr std::string_view kMembershipFailed = "Ошибка! При выполение проверки на принадлежность параметра вкладке";
constexpr std::string_view kAllDocument = "all_document";

// One opening: what it has read so far, on its three connections. Each step answers its own
// failure and returns false.
class FormRequest {
public:
  // Takes the connections by position and keeps references to them and to the context: conns must
  // hold at least three and outlive the object.
  FormRequest(httpserver::Context& c, std::vector<dbpg::Conn>& conns, int64_t servId, std::string orgId,
              std::string userId, std::string link)
      : c_(c), main_(conns[0]), params_(conns[1]), selections_(conns[2]), servId_(servId), orgId_(std::move(orgId)),
        userId_(std::move(userId)), link_(std::move(link)) {}

  void Run() {
    if (!ReadLayout() || !Clear() || !ReadHeader() || !ReadParameters()) return;
    // The tab list is copied from the components now, because both branches below may empty them.
    for (const auto& s : card_.Components) card_.Navs.push_back({s.Link, s.Title});
    if (!link_.empty()) {
      ChooseTab();
      if (!ReadValues()) return;
    } else {
      // The frame answers the card's own rows and the tab list, but not the contents of the tabs.
      card_.Components.clear();
    }
    auto json = common::CardToJson(card_);
    if (!json) {
      response::Error(c_, json.error().Message());
      return;
    }
    response::Default(c_, std::nullopt, {response::WithRawResult(std::move(*json))});
  }

private:
  // The result is false in every case, so that a step can answer and stop in one statement, return
  // Failed(...).
  bool Failed(std::string_view message, std::vector<global::Error> errors = {}) {
    response::Error(c_, message, {WithErrors(std::move(errors))});
    return false;
  }
  // Like Failed, but answered as a query error; without a message the options carry the error
  // alone.
  bool QueryFailed(const global::Error& e, std::string_view message = {}) {
    response::Options opts{WithErrors({e})};
    if (!message.empty()) opts.push_back(WithMessage(std::string(message)));
    response::ErrorQuery(c_, opts);
    return false;
  }

  bool ReadLayout() {
    const dbpg::ParamMap params{{"id_serv", servId_}, {"userid", userId_}};
    if (auto st = common::RunNamed(main_, "getconfigservice2", params, dbpg::QueryType::Select); !st)
      return QueryFailed(st.error());
    if (main_.Count == 0) return Failed(kNoClass);
    // The cell itself is tested for null before its text is read, since the text reader also
    // yields a text where there is no value, which would then be decoded as a layout.
    auto cell = main_.Vl(1, 1);
    if (!cell || cell->IsNull()) return Failed(kNoClass);
    const std::string text = main_.Vls(1, 1);
    if (text.empty()) return Failed(kNoClass);
    auto card = common::DecodeCard(text);
    if (!card) return Failed(kNoClass, {card.error()});
    card_ = std::move(*card);
    return true;
  }

  // The user's values of the service are cleared on every opening.
  bool Clear() {
    const dbpg::ParamMap params{{"id_serv", servId_}, {"id_grown", orgId_}, {"userid", userId_}};
    if (auto st = common::RunNamed(main_, "Сервис очистка параметров", params, dbpg::QueryType::Detect); !st)
      return Failed(kNoClass, {st.error()});
    return true;
  }

  // A missing row leaves the cell reader's text in each field, as on the document card.
  bool ReadHeader() {
    const dbpg::ParamMap params{{"id_serv", servId_}, {"id_org", orgId_}};
    if (auto st = common::RunNamed(main_, "Заголовок сервиса", params, dbpg::QueryType::Select); !st)
      return Failed(kNoClass, {st.error()});
    // The class id is not part of the card; it is kept for the state lookup of each parameter in
    // ReadValues.
    clsId_ = main_.Vls(1, 1);
    card_.Header = main_.Vls(1, 2);
    card_.Help = main_.Vls(1, 3);
    return true;
  }

  bool ReadParameters() {
    const dbpg::ParamMap params{{"id_serv", servId_}, {"userid", userId_}, {"id_grown", orgId_}};
    if (auto st = common::RunNamed(main_, "getheaderparametersservice", params, dbpg::QueryType::Select); !st)
      return QueryFailed(st.error(), kNoStructure);
    // Result rows count from 1. They are copied out of main_ because the value query later reuses
    // that connection.
    for (int i = 1; i <= main_.Count; ++i) rows_.push_back(HeaderRow::Read(main_, i));
    return true;
  }

  // A tab's rows replace the card's (as stored when no tab has the link); "all_document" keeps
  // the rows and the tabs.
  void ChooseTab() {
    if (link_ == kAllDocument) return;
    for (auto& s : card_.Components)
      if (s.Link == link_) {
        // With two tabs of the same link the first one wins. Its rows can be moved out, as the
        // components are cleared right after the loop.
        card_.Rows = std::move(s.Rows);
        break;
      }
    card_.Components.clear();
  }

  // The configuration of a parameter row. Without a configuration text the row's id and type
  // code still name the parameter, so that its membership, rights and default are asked for it.
  bool MakeRecord(const HeaderRow& row, ConfigParam& record) {
    // Visible and Bind are set before the configuration is read into the record, while the id and
    // type are set after it. The row's id and type therefore hold whatever the text says.
    record.Visible = row.Visible;
    record.Bind = row.Type == common::kTypeClass ? -1 : row.Bind;
    if (!row.Config.empty()) {
      auto parsed = global::ParseJson(row.Config);
      if (!parsed) return Failed(kBadConfig, {parsed.error()});
      if (auto err = global::ReadRecord(*parsed, record)) return Failed(kBadConfig, {*err});
    }
    record.IdPrmt = row.Id;
    record.Type = row.Type;
    // The rights check can only hide a parameter: it is skipped for one that is already invisible
    // or has no view, and an error during the check hides it as well.
    if (record.View && !record.View->empty() && record.Visible) {
      dbpg::SqlContext ctx;
      ctx.IdPrmt = record.IdPrmt;
      ctx.IdGrown = orgId_;
      ctx.UserId = userId_;
      ctx.IdServ = servId_;
      auto view = doc::GetView(ctx, params_);
      record.Visible = view.value && !view.error;
    }
    return true;
  }

  // Whether the parameter belongs to the opened tab; nothing when the check failed (answered).
  std::optional<bool> Member(const ConfigParam& record) {
    const dbpg::ParamMap params{
        {"id_serv", servId_}, {"link", link_}, {"id_prmt", record.IdPrmt}, {"id_dct_type", record.Type}};
    if (auto st = common::RunNamed(params_, "сервис проверка принадлежности параметра открытой вкладке", params,
                                   dbpg::QueryType::Select);
        !st) {
      // The false from Failed is dropped, because false here would mean "not in this tab" and the
      // loop would go on after an answer was sent. The empty optional stops it.
      Failed(kMembershipFailed, {st.error()});
      return std::nullopt;
    }
    return params_.Vlb(1, 1);
  }

  // Has to run before the value query, which otherwise would not see the default just written.
  bool WriteDefault(const ConfigParam& record) {
    const dbpg::ParamMap params{
        {"id_serv", servId_}, {"idprmt", record.IdPrmt}, {"userId", userId_}, {"id_grown", orgId_}};
    if (auto st = common::RunNamed(params_, "значение шапочных параметров по умолчанию V2", params,
                                   dbpg::QueryType::Detect);
        !st)
      return Failed(st.error().Message(), {st.error()});
    return true;
  }

  // Works in two passes: the loop prepares each parameter of the tab and collects its part of the
  // value query, then one query reads all the values together. With ten rows of which three belong
  // to the tab, three defaults are written and at most three parts are joined.
  bool ReadValues() {
    ServiceFormValues values;
    values.ServId = servId_;
    values.IdOrg = orgId_;
    values.UserId = userId_;
    values.DatabaseId = main_.DatabaseId;
    std::vector<std::string> members;
    for (const auto& row : rows_) {
      ConfigParam record;
      if (!MakeRecord(row, record)) return false;
      auto member = Member(record);
      if (!member) return false;
      // A parameter of another tab is left out entirely: no default is written and no
      // configuration is stored for it.
      if (!*member) continue;
      record.StateKDO = doc::GetStateParam(userId_, orgId_, clsId_, common::kServiceStageId, record.IdPrmt, params_).value;
      if (!WriteDefault(record)) return false;
      std::string body;
      // Most of the work is skipped for a row that needs no selection text; ServiceMember then
      // gets an empty body.
      if (NeedsSelectionBody(row, record)) {
        auto loaded = dbpg::LoadBody(selections_, record.QuerySelect);
        if (!loaded) {
          response::ErrorConnect(c_, {WithErrors({loaded.error()})});
          return false;
        }
        body = std::move(*loaded);
      }
      // Must come before the move below, which empties the record. A parameter without a query
      // part still has its configuration stored.
      if (auto m = ServiceMember(row, record, servId_, body)) members.push_back(std::move(*m));
      values.Configs[row.Id] = std::move(record);
    }
    // Without any part there is no query to run; the walk over the card still takes place, with
    // configurations but no values.
    if (!members.empty()) {
      main_.Add(ServiceValueQuery(members));
      // The parameters are set once and serve all the joined parts.
      main_.SetParam("userid", userId_);
      main_.SetParam("id_serv", servId_);
      main_.SetParam("id_grown", orgId_);
      if (auto st = main_.Query(); !st) return Failed(kNoClass, {st.error()});
      for (int i = 1; i <= main_.Count; ++i) {
        const int64_t id = main_.Vli64(i, "id_prmt");
        // Stored by parameter id, so if the query gives two rows for one id, the later row
        // replaces the earlier.
        values.Values[id] = main_.Vls(i, "vl");
        values.ValueIds[id] = main_.Vls(i, "vl_id");
        values.Acts[id] = main_.Vls(i, "act");
      }
    }
    // The values have been copied out by now, so main_ is free for the queries of the walk.
    insertingValues(card_, values, main_);
    return true;
  }

  httpserver::Context& c_;
  // Separate connections, so a check on params_ or a text load on selections_ does not disturb a
  // result held on main_.
  dbpg::Conn& main_;
  dbpg::Conn& params_;
  dbpg::Conn& selections_;
  int64_t servId_;
  std::string orgId_;
  std::string userId_;
  std::string link_;
  std::string clsId_;
  common::UIDocument card_;
  std::vector<HeaderRow> rows_;
};

}  // namespace

httpserver::Handler GetService(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  return [&config, &validator](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    auto idServ = ServiceIdParam(c, validator, kWrongService);
    if (!idServ) return;
    // A number with a fraction names no service: it reads as 0.
    const int64_t servId = global::ToInt64(*idServ);
    auto orgId = OrgIdQuery(c, validator);
    if (!orgId) return;
    // All three are leased in one call, before the first step, so a shortage is answered before
    // anything has been cleared.
    auto conns = dbpg::WriteConnections(config.GetDatabaseId(c.Host()), 3);
    if (!conns) {
      response::ErrorConnect(c, {WithErrors({conns.error()})});
      return;
    }
    // The object lives for this one statement, while the lease in conns lasts until the handler
    // returns.
    FormRequest(c, *conns, servId, std::move(*orgId), userId, c.Param("link")).Run();
  };
}

}  // namespace tarvik::serv
