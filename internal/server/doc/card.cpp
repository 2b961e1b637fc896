/*
 * Answers a request for one document's card as JSON. The handler checks the id, reads the object
 * and opens three connections, then a CardRequest fills one card step by step: class, structure,
 * header, navigation, content, menu and fixed components. The steps share clsId_, card_ and rows_,
 * so their order matters, and a step that fails has already written the response before it returns
 * false. Parameter values are read just for links that show parameters, with rights and default
 * values on the second connection and selections on the third. An OpenHistory object in the
 * handler records the opening as it goes out of scope.
 */
#include "internal/server/doc/card.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/api/request/request.h"
#include "internal/server/common/card.h"
#include "internal/server/common/named_query.h"
#include "internal/server/common/type_codes.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/read_work.h"
#include "internal/server/doc/card_query.h"
#include "internal/server/doc/card_values.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/menu_doc.h"
#include "internal/server/doc/predicates.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::doc {
namespace {

using common::ConfigParam;
using common::UIDocument;
using response::WithErrors;
using response::WithMessage;

constexpr std::string_view kWrongDocId = "Предоставлен неправильный идентификатор документа";
constexpr std::string_view kNoObject = "Возникла ошибка";
constexpr std::string_view kNoClass = "Ошибка! Не удалось определить класс";
constexpr std::string_view kNoStructure = "Не удалось получить структуру класса";
constexpr std::string_view kBadConfig = "Ошибка! Не удалось получить структуру класса";

// Values of link with a meaning of their own. The first two are also added to the navigation as
// entries; all_document is accepted as a link but gets no entry.
constexpr std::string_view kDocumentFlow = "document_flow";
constexpr std::string_view kRelated = "related_documents";
constexpr std::string_view kAllDocument = "all_document";

constexpr std::string_view kOpenHistory = "insert into document_open_history (id_obj, id_pers) values (:id_obj, :id_pers)";

// Records the opening of the frame when the card ends, whatever it answered; a failure changes
// nothing of the answer.
class OpenHistory {
public:
  // Holds the connection by reference, so it must be destroyed before the connection is; the ids
  // are its own copies.
  OpenHistory(dbpg::Conn& conn, bool frame, std::string docId, std::string userId)
      : conn_(conn), frame_(frame), docId_(std::move(docId)), userId_(std::move(userId)) {}
  ~OpenHistory() {
    if (!frame_) return;
    conn_.Add(kOpenHistory);
    conn_.SetParam("id_obj", docId_);
    conn_.SetParam("id_pers", userId_);
    (void)conn_.Exec(dbpg::QueryType::Insert);
  }
  OpenHistory(const OpenHistory&) = delete;
  OpenHistory& operator=(const OpenHistory&) = delete;

private:
  dbpg::Conn& conn_;
  bool frame_;
  std::string docId_;
  std::string userId_;
};

// One card request: what it has read so far, on its three connections. Each step answers its
// own failure and returns false.
class CardRequest {
public:
  // conns must hold at least three connections and outlive the request, which keeps references to
  // its elements.
  CardRequest(httpserver::Context& c, std::vector<dbpg::Conn>& conns, std::string docId, std::string userId,
              std::string link, common::ObjectInfo obj)
      : c_(c), main_(conns[0]), defaults_(conns[1]), selections_(conns[2]), docId_(std::move(docId)),
        userId_(std::move(userId)), link_(std::move(link)), obj_(std::move(obj)) {}

  // ReadClass comes first because the later steps need clsId_. ReadHeader must follow
  // ReadStructure, which replaces card_ whole and would wipe the title. AddNavs must precede
  // ChooseContent, which may clear the components that the entries are made from.
  bool Run() {
    if (!ReadClass() || !ReadStructure() || !ReadHeader()) return false;
    auto cls = GetParamCLS(clsId_, main_);
    if (cls.error) return QueryFailed(*cls.error);
    if (!ReadHeaderRows()) return false;
    AddNavs();
    // These three links show no header parameters, so ReadValues and its queries for each row are
    // skipped. Any other link, all_document included, needs them.
    const bool frame = link_.empty() || link_ == kDocumentFlow || link_ == kRelated;
    ChooseContent(frame);
    if (!frame && !ReadValues(cls.value.systemWide)) return false;
    auto menu = GetMenuDoc(main_, defaults_, link_, userId_, docId_);
    if (!menu.error.empty()) {
      response::Error(c_, menu.error);
      return false;
    }
    card_.Menu = std::move(menu.menu);
    // Added after ReadValues, so insertingValues does not meet these rows, and after
    // ChooseContent, whose assignment to card_.Rows would discard them.
    AddFixedComponents();
    auto json = common::CardToJson(card_);
    if (!json) {
      response::Error(c_, json.error().Message());
      return false;
    }
    response::Default(c_, std::nullopt, {response::WithRawResult(std::move(*json))});
    return true;
  }

private:
  // Writes the response and returns false, so a step can end with one return statement. It must be
  // called at most once per request, as must Failed.
  bool QueryFailed(const global::Error& e, std::string_view message = {}) {
    response::Options opts{WithErrors({e})};
    if (!message.empty()) opts.push_back(WithMessage(std::string(message)));
    response::ErrorQuery(c_, opts);
    return false;
  }
  bool Failed(std::string_view message, std::vector<global::Error> errors = {}) {
    response::Error(c_, message, {WithErrors(std::move(errors))});
    return false;
  }

  bool ReadClass() {
    auto cls = common::GetObjectClass(docId_, main_);
    if (cls.error) return QueryFailed(*cls.error);
    if (!cls.value.found) return Failed(kNoClass);
    clsId_ = cls.value.id_cls;
    return true;
  }

  bool ReadStructure() {
    const dbpg::ParamMap params{{"id_cls", clsId_}, {"id_obj", docId_}, {"userid", userId_}};
    if (auto st = common::RunNamed(main_, "getstructclass", params, dbpg::QueryType::Select); !st)
      return QueryFailed(st.error());
    // A query that succeeds with no row gets the same message as an unknown class, but without an
    // error attached.
    if (main_.Count == 0) return Failed(kNoClass);
    auto card = common::DecodeCard(main_.Vls(1, 1));
    if (!card) return Failed(kNoClass, {card.error()});
    card_ = std::move(*card);
    return true;
  }

  // A missing row leaves the cell reader's text in each field.
  bool ReadHeader() {
    if (auto st = common::RunNamed(main_, "document title and header", {{"id_obj", docId_}}, dbpg::QueryType::Select);
        !st)
      return QueryFailed(st.error());
    card_.Title = main_.Vls(1, 1);
    card_.Header = main_.Vls(1, 2);
    card_.HeaderIcon.Class = main_.Vls(1, 3);
    card_.HeaderIcon.Tooltip = main_.Vls(1, 4);
    card_.Type = main_.Vls(1, 5);
    card_.Help = main_.Vls(1, 6);
    return true;
  }

  bool ReadHeaderRows() {
    const dbpg::ParamMap params{
        {"id_cls", clsId_}, {"userid", userId_}, {"id_obj", docId_}, {"id_grown", obj_.id_grown}};
    if (auto st = common::RunNamed(main_, "getheaderparametersclass", params, dbpg::QueryType::Select); !st)
      return QueryFailed(st.error(), kNoStructure);
    // Result rows count from 1. They are copied out here because main_ runs other queries before
    // ReadValues goes through them.
    for (int i = 1; i <= main_.Count; ++i) rows_.push_back(HeaderRow::Read(main_, i));
    return true;
  }

  // Makes one entry for each component whatever link was asked for, so the navigation stays
  // complete when a single component is shown. Components a and b give a, b, document_flow,
  // related_documents.
  void AddNavs() {
    for (const auto& s : card_.Components) card_.Navs.push_back({s.Link, s.Title});
    card_.Navs.push_back({std::string(kDocumentFlow), "Документооборот"});
    card_.Navs.push_back({std::string(kRelated), "Связанные"});
  }

  // For the link of a component, its rows become the card's own rows and the component list is
  // then emptied. The rows must be moved out before the clear. With all_document the components
  // stay as they are; a frame link just empties the list. If two components share a link, the
  // first is taken.
  void ChooseContent(bool frame) {
    if (!frame && link_ != kAllDocument) {
      for (auto& s : card_.Components)
        if (s.Link == link_) {
          card_.Rows = std::move(s.Rows);
          break;
        }
    }
    if (link_ != kAllDocument) card_.Components.clear();
  }

  dbpg::SqlContext Rights(int64_t prmtId) const {
    dbpg::SqlContext r;
    r.IdObj = docId_;
    r.IdPrmt = prmtId;
    r.IdGrown = obj_.id_grown;
    r.UserId = userId_;
    return r;
  }

  // The configuration of a header row with the user's rights on it.
  bool MakeRecord(const HeaderRow& row, ConfigParam& record) {
    record.Visible = row.Visible;
    // Set before the configuration is read, so they hold as they stand when the row has none.
    record.Bind = row.Type == common::kTypeClass ? -1 : row.Bind;
    if (!row.Config.empty()) {
      auto parsed = global::ParseJson(row.Config);
      if (!parsed) return Failed(kBadConfig);
      if (auto err = global::ReadRecord(*parsed, record)) return Failed(kBadConfig);
      // Assigned after ReadRecord so that the configuration text cannot override the row's own id
      // and type.
      record.IdPrmt = row.Id;
      record.Type = row.Type;
      const dbpg::SqlContext rights = Rights(row.Id);
      // Asked just for a parameter that is flagged for a view check and still visible. A failed
      // check counts as a refusal: the parameter is hidden and the card goes on.
      if (record.View && record.Visible) {
        auto view = GetView(rights, defaults_);
        record.Visible = view.value && !view.error;
      }
      // A document in execution makes such a parameter read-only without asking for the edit
      // right. Otherwise the right decides, and a failed check leaves it read-only. Row objects
      // skip the edit check.
      if (record.Execution && obj_.execution) {
        record.Readonly = true;
      } else if (record.Edit && row.Type != common::kTypeRowObject) {
        auto edit = GetEdit(rights, defaults_);
        record.Readonly = !(edit.value && !edit.error);
      }
    }
    record.StateKDO =
        GetStateParam(userId_, obj_.id_grown, obj_.id_obj, obj_.id_stage, record.IdPrmt, defaults_).value;
    return true;
  }

  // Collects one query member per header row that yields one, then reads all the values in a
  // single query and hands them to the card. systemWide leaves out the owner member.
  bool ReadValues(bool systemWide) {
    CardValues values;
    values.DocId = docId_;
    values.UserId = userId_;
    values.DatabaseId = main_.DatabaseId;
    std::vector<std::string> members;
    for (const auto& row : rows_) {
      const dbpg::ParamMap defaults{
          {"idobj", docId_}, {"idprmt", row.Id}, {"userId", userId_}, {"id_grown", obj_.id_grown}};
      if (auto st = common::RunNamed(defaults_, "значение шапочных параметров по умолчанию", defaults,
                                     dbpg::QueryType::Detect);
          !st)
        return Failed(st.error().Message());
      ConfigParam record;
      // Must run before the selection and the member are built, since both read the finished
      // record.
      if (!MakeRecord(row, record)) return false;
      std::string body;
      if (auto title = SelectionTitle(row, record)) {
        auto loaded = dbpg::LoadBody(selections_, *title);
        if (!loaded) return QueryFailed(loaded.error());
        body = std::move(*loaded);
      }
      if (auto member = HeaderMember(row, record, clsId_, body)) members.push_back(std::move(*member));
      // Moved last, because the calls above still read record. Every row gets a configuration
      // here, even one that adds no member to the query.
      values.Configs[row.Id] = std::move(record);
    }
    // The owner is no header row, so its configuration is made by hand and stored under id 0.
    if (!systemWide) {
      members.push_back(OwnerMember());
      ConfigParam owner;
      owner.Visible = true;
      owner.Bind = -1;
      values.Configs[0] = std::move(owner);
    }
    // With no members there is nothing to ask for; the value maps stay empty and insertingValues
    // still runs with the configurations.
    if (!members.empty()) {
      main_.Add(ValueQuery(members));
      main_.SetParam("id_obj", docId_);
      main_.SetParam("userid", userId_);
      main_.SetParam("userId", userId_);
      main_.SetParam("id_grown", obj_.id_grown);
      if (auto st = main_.Query(); !st) return QueryFailed(st.error(), kNoClass);
      for (int i = 1; i <= main_.Count; ++i) {
        const int64_t id = main_.Vli64(i, "id_prmt");
        // The three maps share the parameter id as key, and a later row with the same id replaces
        // the earlier one.
        values.Values[id] = main_.Vls(i, "vl");
        values.ValueIds[id] = main_.Vls(i, "vl_id");
        values.States[id] = main_.Vls(i, "act");
      }
    }
    insertingValues(card_, values, main_);
    return true;
  }

  // The document-flow timeline and the related-documents table, each in a row of its own, for a
  // document that belongs to no owner class.
  void AddFixedComponents() {
    if (obj_.id_cls_own != 0) return;
    // all_document passes both tests and gets the timeline row, then the related row.
    // document_flow gets the first alone, related_documents the second, and an empty link neither.
    if (link_ == kDocumentFlow || link_ == kAllDocument) {
      common::UIComponent timeline;
      timeline.Type = "timeline";
      timeline.ID = "document_flow_timeline";
      timeline.Width = 4;
      timeline.Visible = true;
      card_.Rows.push_back({{std::move(timeline)}});
    }
    if (link_ == kRelated || link_ == kAllDocument) {
      common::UIComponent related;
      related.Type = "table";
      related.ID = std::string(kRelated);
      related.Mode = -1;
      related.Title = "Связанные документы";
      related.Visible = true;
      card_.Rows.push_back({{std::move(related)}});
    }
  }

  httpserver::Context& c_;
  dbpg::Conn& main_;
  dbpg::Conn& defaults_;
  dbpg::Conn& selections_;
  std::string docId_;
  std::string userId_;
  std::string link_;
  common::ObjectInfo obj_;
  int64_t clsId_ = 0;
  UIDocument card_;
  std::vector<HeaderRow> rows_;
};

}  // namespace

// Takes a UUID of 36 or 32 characters, bare or in braces: 38 characters with braces become 36 and
// pass. A lone brace is not stripped, so the length test refuses 37. The size is tested first
// because front() on an empty view is undefined.
bool IsCardDocumentId(std::string_view s) {
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  return (s.size() == 36 || s.size() == 32) && global::IsValidUUID(s);
}

httpserver::Handler GetDocument(common::IProgram& program) {
  const auto& config = program.Config();
  // config is captured by reference, so the program must outlive the handler.
  return [&config](httpserver::Context& c) {
    const std::string userId = api::request::UserId(c);
    std::string docId = c.Param("idDoc");
    if (!IsCardDocumentId(docId)) {
      response::ErrorWrongParams(c, kWrongDocId);
      return;
    }
    std::string link = c.Param("link");
    const std::string databaseId = config.GetDatabaseId(c.Host());
    // Read before the connections are opened, so a failure here costs none of the three and
    // records no opening.
    auto obj = GetParamOBJ(docId, databaseId);
    if (obj.error) {
      response::Error(c, kNoObject);
      return;
    }
    auto conns = dbpg::WriteConnections(databaseId, 3);
    if (!conns) {
      response::ErrorConnect(c, {WithErrors({conns.error()})});
      return;
    }
    // Declared after conns and therefore destroyed before it, while the connection is still open.
    // docId is copied and link tested here because the next statement moves both away. An opening
    // is recorded for an empty link alone, not for each tab of the card.
    OpenHistory history((*conns)[0], link.empty(), docId, userId);
    // The result of Run is not needed, since the response has been written either way.
    CardRequest(c, *conns, std::move(docId), userId, std::move(link), std::move(obj.value)).Run();
  };
}

}  // namespace tarvik::doc
