/*
 * Answers a request for one page of a class's document registry, or passes the whole result row by
 * row to a sink. The handler decodes the posted Registry, and getRegistry hands it to a
 * RegistryCall, which changes that same object in place before it is sent back. Prepare gathers
 * access, buttons, column definitions and the default filter, and Statement then builds and runs
 * the SQL from them, so the two cannot swap places. The first connection streams the rows and
 * counts them, while the second serves the preparatory lookups and the file names needed during
 * conversion.
 */
#include <algorithm>
#include <charconv>

#include "internal/server/api/request/record.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/registry.h"
#include "internal/server/doc/registry_columns.h"
#include "internal/server/doc/registry_query.h"
#include "internal/server/doc/registry_rows.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/response/response.h"
#include "pkg/global/json.h"

namespace tarvik::doc {
namespace {

constexpr std::string_view kWrongClass = "Неправильный идентификатор класса";
constexpr std::string_view kLoadFailed = "Ошибка при загрузке реестра";
constexpr std::string_view kNoClassName = "возникла ошибка при получении имени класса";
constexpr std::string_view kNoDefaultFilter = "возникла ошибка при получении сложного фильтра по-умолчанию";

constexpr std::string_view kClassNameSql =
    "select c.name, c.id_obj as id_obj_kls from classification c where c.id_cls = :id_cls";
constexpr std::string_view kOrgsSql = "select idorg::text from pobj.access_class_orgs(:userid::uuid, :id_obj_kls::uuid)";
// Ids are compared as text, so an id that is not a valid uuid matches nothing instead of failing a
// cast and with it the statement.
constexpr std::string_view kFileNamesSql =
    "select lf.id::text, lf.orig_file_name from linked_files lf where lf.id::text = any(array[:ids]::text[])";
constexpr std::string_view kCreateTitle = "реестр - кнопка создания";
constexpr std::string_view kExportTitle = "реестр - кнопка экспорта";
constexpr std::string_view kVisibilityTitle = "Видимость документов в реестре дополнительное условие видимости";
constexpr std::string_view kDefinitionsTitle = "Реестр документов";
constexpr std::string_view kDefaultFilterTitle = "Получение сложного фильтра для реестра по умолчанию";

// Rows converted at a time when every row is kept: one file-name statement per chunk.
constexpr size_t kChunk = 1000;

// A whole cell of the current result as an integer: integer cells, and texts that read as one.
int64_t IntCell(const dbpg::Conn& c, int row, dbpg::ColumnRef col) {
  // The text must be a number from end to end: "12" gives 12, while "12a", "+12" and a value
  // beyond int64 give 0. A missing value also gives 0, so callers cannot tell it from a stored
  // zero.
  auto v = c.Vl(row, col);
  if (!v) return 0;
  if (const auto* i = std::get_if<int64_t>(&v->v)) return *i;
  if (const auto* s = std::get_if<std::string>(&v->v)) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
    if (ec == std::errc() && p == s->data() + s->size()) return n;
  }
  return 0;
}

// A cell as text, nullopt for no row, no such column or NULL.
std::optional<std::string> TextCell(const dbpg::Conn& c, int row, dbpg::ColumnRef col) {
  // Result rows count from 1, so asking for row 1 of an empty result stops here, before the cell
  // is touched.
  if (c.Count < row) return std::nullopt;
  auto v = c.Vl(row, col);
  if (!v || v->IsNull()) return std::nullopt;
  return c.Vls(row, col);
}

// A filter map that was sent but is empty counts the same as one that was not sent.
bool HasEntries(const std::optional<common::TextMap>& m) { return m && !m->empty(); }
bool HasEntries(const std::optional<common::HardFilter>& m) { return m && !m->empty(); }

// (page − 1) × perPage and page × perPage, wide enough for every page.
struct Window {
  // Rows are numbered from 0 and end is exclusive: page 3 at 50 per page holds 100 to 149. With 0
  // per page begin equals end and no row belongs. The product of two int64 values can exceed 64
  // bits, hence the wide type.
  __int128 begin = 0, end = 0;
  bool Holds(int64_t m) const { return begin <= m && m < end; }
};

// Serves one call and is then discarded: orgs_, count_ and the kept rows accumulate and are not
// reset, so Run must not be repeated on the same object.
class RegistryCall {
public:
  // A negative PerPage counts as 0 here, which keeps the limit and the window from going negative;
  // the registry's own field stays as sent.
  RegistryCall(const std::string& userId, int64_t classId, Registry& r, bool all, RegistryRowSink* sink)
      : userId_(userId), classId_(classId), r_(r), all_(all), sink_(sink), perPage_(std::max<int64_t>(r.PerPage, 0)) {}

  // Two connections are needed because Flush may look up file names while the row statement is
  // still being read on the first one.
  global::Status Run(std::stop_token stop, const std::string& databaseId) {
    auto conns = dbpg::NewConnections(std::move(stop), databaseId, 2);
    if (!conns) return conns.error();
    conns_ = std::move(*conns);
    if (auto st = Prepare(); !st) return st;
    return Statement();
  }

private:
  dbpg::Conn& A() { return conns_[0]; }
  dbpg::Conn& B() { return conns_[1]; }

  // Runs a named text loaded with an empty context (or none) on the second connection.
  global::Status RunText(std::string_view title, bool withContext, const dbpg::ParamMap& params) {
    // The result stays on the second connection until its next statement, so a caller must read
    // its cells before calling this again. Parameters are set after the text has been loaded.
    const dbpg::SqlContext empty;
    dbpg::GetSql(B(), title, withContext ? &empty : nullptr);
    for (const auto& [k, v] : params) B().SetParam(k, v);
    return B().Exec(dbpg::QueryType::Select);
  }

  // Each step reuses the second connection, so its cells are copied into members before the next
  // step starts. The first failure ends the preparation.
  global::Status Prepare() {
    B().Add(kClassNameSql);
    B().SetParam("id_cls", classId_);
    if (!B().Query() || B().Count < 1) return global::Error(std::string(kNoClassName));
    r_.Caption = B().Vls(1, "name");
    // Taken out before GetParamCLS, which is given the same connection and may replace the current
    // result.
    const auto classObject = TextCell(B(), 1, "id_obj_kls");
    auto cls = GetParamCLS(classId_, B());
    if (cls.error) return *cls.error;
    classInfo_ = std::move(cls.value);

    B().Add(kOrgsSql);
    B().SetParam("userid", userId_);
    // The cast in the statement must read null::uuid when the class has no object; a quoted 'null'
    // would fail as a uuid.
    B().SetParam("id_obj_kls", classObject ? dbpg::Param(*classObject) : dbpg::Param(dbpg::NudeText{"null"}));
    if (auto st = B().Query(); !st) return st;
    for (int i = 1; i <= B().Count; ++i)
      if (auto org = TextCell(B(), i, 1)) orgs_.push_back(std::move(*org));

    // The class defaults apply only when the request names no sort column, and they then replace
    // the requested direction too. If the class sorts by its own sort field, SortBy stays empty,
    // which the query builder turns into an order by o.sort; otherwise "c1" picks the first
    // column.
    if (r_.SortBy.empty()) {
      if (!classInfo_.sortBySort) r_.SortBy = "c1";
      r_.SortDesc = classInfo_.sortDesc;
    }
    if (auto st = Buttons(); !st) return st;
    if (auto st = RunText(kVisibilityTitle, true, {{"id_cls", classId_}}); !st) return st;
    // The same condition later goes into both the row statement and the total, so that the two
    // count the same documents.
    visibility_ = TextCell(B(), 1, 1).value_or("");
    if (auto st = Definitions(); !st) return st;
    return DefaultFilter();
  }

  // No row, NULL or "-1" in q3 forbids creation. "0" allows it and leaves Org as it was sent,
  // while another value, say "17", allows it and also becomes Org.
  global::Status Buttons() {
    if (auto st = RunText(kCreateTitle, true, {{"id_cls", classId_}, {"userid", userId_}}); !st) return st;
    const auto q3 = TextCell(B(), 1, "q3");
    if (!q3 || *q3 == "-1") {
      r_.AllowCreate = false;
    } else {
      if (*q3 != "0") r_.Org = *q3;
      r_.AllowCreate = true;
    }
    if (auto st = RunText(kExportTitle, true, {{"id_cls", classId_}}); !st) return st;
    r_.AllowExport = B().Vlb(1, 1);
    return {};
  }

  global::Status Definitions() {
    if (auto st = RunText(kDefinitionsTitle, true, {{"id_cls", classId_}, {"userId", userId_}}); !st) return st;
    std::vector<RegistryDefinition> defs;
    defs.reserve(size_t(B().Count));
    for (int i = 1; i <= B().Count; ++i) {
      RegistryDefinition d;
      d.name = B().Vls(i, "name");
      // The type is read by position, so the stored statement must keep it as its second column;
      // the other attributes are read by name.
      d.type = IntCell(B(), i, 2);
      d.idPrmt = IntCell(B(), i, "id_prmt");
      d.idDctType = IntCell(B(), i, "id_dct_type");
      d.tblPrmt = B().Vls(i, "tbl_prmt");
      d.attrPrmt = B().Vls(i, "attr_prmt");
      d.opt = TextCell(B(), i, "opt").value_or("");
      defs.push_back(std::move(d));
    }
    // The definitions are read before the lateral texts load on the same connection.
    q_.from = BaseSubquery(visibility_);
    // The loader gives back a named text without running it, because the text is embedded in the
    // registry statement as a lateral join. The buffer is reset afterwards, as this connection
    // goes on to load other texts.
    return AddColumns(q_, defs, [this](std::string_view title) -> global::Expected<std::string> {
      dbpg::SqlContext ctx;
      ctx.UserId = userId_;
      dbpg::GetSql(B(), title, &ctx);
      if (B().Err) return *B().Err;
      std::string text = B().Sql();
      B().SetBuffer({});
      return text;
    });
  }

  global::Status DefaultFilter() {
    if (!RunText(kDefaultFilterTitle, false, {{"idCls", classId_}, {"userId", userId_}}))
      return global::Error(std::string(kNoDefaultFilter));
    // Finding a row is recorded apart from its content: a row with a NULL filter still supplies
    // its preset id and still ends the first run.
    hasDefault_ = B().Count >= 1;
    if (hasDefault_) {
      defaultFilter_ = TextCell(B(), 1, 1);
      defaultPreset_ = TextCell(B(), 1, 2).value_or("");
    }
    return {};
  }

  // Decides between the filtered and the plain statement. It must be asked before TakeDefault,
  // which clears FirstRun.
  bool Filtered() const {
    return !r_.Filter.empty() || HasEntries(r_.CustomFilter) || HasEntries(r_.HardFilter) ||
           (r_.FirstRun && hasDefault_);
  }

  // The user's default filter taken over on the first opening.
  void TakeDefault() {
    // Default entries overwrite requested ones under the same key and leave the rest: a request
    // with keys a and b and a default with b ends up with the requested a and the default b. A
    // filter that does not decode is passed over, yet the preset id is still set and FirstRun
    // still cleared.
    if (!r_.FirstRun || !hasDefault_) return;
    if (defaultFilter_) {
      auto decoded = global::DecodeJson<common::HardFilter>(*defaultFilter_);
      if (!decoded.error) {
        auto& hard = r_.HardFilter ? *r_.HardFilter : r_.HardFilter.emplace();
        for (auto& [key, items] : decoded.value) hard.insert_or_assign(key, std::move(items));
      }
    }
    r_.PresetId = defaultPreset_;
    r_.FirstRun = false;
  }

  global::Status Statement() {
    RegistryStatement s;
    // The hard filter pointer starts as null because TakeDefault may still create that map; it is
    // set only after that has happened.
    RegistryRequest req{r_.SortBy, r_.SortDesc, r_.Filter, r_.CustomFilter ? &*r_.CustomFilter : nullptr, nullptr,
                        &r_.ExtendedFilter};
    if (Filtered()) {
      TakeDefault();
      req.hardFilter = r_.HardFilter ? &*r_.HardFilter : nullptr;
      auto built = FilteredStatement(q_, req);
      if (!built) return built.error();
      s = std::move(*built);
    } else {
      s.sql = PlainStatement(q_, req);
    }
    // A limit is possible only without filters, since the total of a filtered result comes from
    // counting the streamed rows. This is worked out after TakeDefault, so a default filter just
    // taken over also rules the limit out.
    const bool firstPage = !all_ && r_.CurrentPage == 1 && r_.Filter.empty() && !HasEntries(r_.CustomFilter) &&
                           !HasEntries(r_.HardFilter);
    if (firstPage) s.sql += " limit " + std::to_string(perPage_);
    r_.Fields.clear();
    r_.Rows.Clear();
    r_.TotalRows = 0;
    // No access organisation: no document to show.
    if (orgs_.empty()) return sink_ ? sink_->Fields(r_.Fields) : global::Status{};
    if (auto st = RunRows(s); !st) return st;
    if (count_ == 0) return {};
    // Fewer rows than the limit prove that the result is complete: 12 rows at 50 per page give a
    // total of 12 without another query. A full page of 50 says nothing about what follows, so the
    // documents are counted separately.
    if (firstPage && r_.CurrentPage == 1 && count_ >= perPage_) return Total();
    return {};
  }

  // Shared by the row statement and the total, which need the same class and organisations; the
  // total has no filter and so passes no extra parameters.
  void Bind(dbpg::Conn& c, const dbpg::ParamMap& extra) {
    c.SetParam("id_cls", classId_);
    c.SetParam("userId", userId_);
    c.SetParam("id_cls_obj", classInfo_.id_obj);
    c.SetParam(std::string(kRegistryOrgsParam), orgs_);
    for (const auto& [k, v] : extra) c.SetParam(k, v);
  }

  global::Status RunRows(const RegistryStatement& s) {
    A().Add(s.sql);
    Bind(A(), s.params);
    // Fixed before the rows arrive, because CurrentPage may be set back to 1 afterwards.
    const Window w{(__int128(r_.CurrentPage) - 1) * perPage_, __int128(r_.CurrentPage) * perPage_};
    global::Status failed;
    auto st = A().ExecSingle(dbpg::QueryType::Select, [&](const dbpg::RowView& row) {
      const int64_t m = count_++;
      // The callback returns nothing, so the first error is remembered here, later rows are merely
      // counted, and the error is returned once the statement has ended.
      if (failed) failed = Arrive(row, m, w);
    });
    if (!st) return st;
    if (!failed) return failed;
    r_.TotalRows = count_;
    // Page 5 at 20 per page starts at row 80; with 37 rows in the result that lies past the end,
    // so page 1 is answered from the rows kept aside for it, without a second run.
    const bool pastEnd = r_.CurrentPage != 1 && (__int128(r_.CurrentPage) - 1) * perPage_ >= count_;
    if (pastEnd) r_.CurrentPage = 1;
    // Without rows Arrive has not run, so the layout is taken from the column list alone and the
    // client still gets its headings.
    if (count_ == 0) {
      layout_ = LayoutOf(A().Columns, q_);
      r_.Fields = FieldsOf(layout_, q_, nullptr);
      return sink_ ? sink_->Fields(r_.Fields) : global::Status{};
    }
    // When all rows are wanted, held_ now contains the rest after the last full chunk: of 2300
    // rows, 2000 were flushed on arrival and 300 are converted here.
    return Flush(pastEnd && !all_ ? firstPageRows_ : held_);
  }

  // One row of the statement: the layout and the fields at the first, then kept, converted in
  // chunks when every row is kept, or held while it belongs to the asked page or to page 1.
  global::Status Arrive(const dbpg::RowView& row, int64_t m, const Window& w) {
    RegistryRawRow raw;
    const bool first = m == 0;
    const bool asked = all_ || w.Holds(m);
    // Until the last row has been seen nobody knows whether the asked page exists, so page 1 is
    // kept as a fallback.
    const bool pageOne = !all_ && r_.CurrentPage != 1 && m < perPage_;
    // The first row is copied even when it lies outside the window, because FieldsOf takes it as a
    // sample. Rows that meet none of the conditions are counted but not copied.
    if (first || asked || pageOne) {
      raw.reserve(size_t(row.Size()));
      for (int i = 0; i < row.Size(); ++i) raw.push_back(row.IsNull(i) ? dbpg::Cell() : row.Vl(i));
    }
    if (first) {
      layout_ = LayoutOf(A().Columns, q_);
      r_.Fields = FieldsOf(layout_, q_, &raw);
      // The sink receives the fields before the first row.
      if (sink_)
        if (auto st = sink_->Fields(r_.Fields); !st) return st;
    }
    if (pageOne) firstPageRows_.push_back(raw);
    if (asked) held_.push_back(std::move(raw));
    // Flushing during the stream keeps memory bounded: held_ does not grow beyond one chunk.
    if (all_ && held_.size() >= kChunk) return Flush(held_);
    return {};
  }

  // Converts the held rows in order and hands them on.
  global::Status Flush(std::vector<RegistryRawRow>& rows) {
    // Two passes over the rows: the first collects the file ids, so that one statement names them
    // before the second converts anything.
    std::set<std::string> ids;
    for (const auto& raw : rows) CollectFileIds(layout_, raw, ids);
    const auto names = FileNames(ids);
    if (!sink_) r_.Rows.ReserveLike(rows.size());
    for (const auto& raw : rows) {
      const auto row = ConvertRow(layout_, raw, names);
      auto st = sink_ ? sink_->Row(row) : r_.Rows.Add(row);
      if (!st) return st;
    }
    rows.clear();
    return {};
  }

  // The names of stored files by id, in one statement; what it cannot name has none.
  std::map<std::string, std::string> FileNames(const std::set<std::string>& ids) {
    std::map<std::string, std::string> names;
    if (ids.empty()) return names;
    // The stored ids are lower-case texts; a bare id in another letter case names the same file.
    std::map<std::string, std::vector<std::string>> byLower;
    dbpg::TextList list;
    for (const auto& id : ids) {
      std::string lower = id;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // "AB12" and "ab12" are asked for once as "ab12", and the name found is then stored under
      // both spellings. The test must come before the push into the same entry.
      if (byLower[lower].empty()) list.push_back(lower);
      byLower[lower].push_back(id);
    }
    B().Add(kFileNamesSql);
    B().SetParam("ids", std::move(list));
    // A failed lookup is not passed on as an error: the rows are still delivered, without file
    // names.
    if (!B().Query()) return names;
    for (int i = 1; i <= B().Count; ++i) {
      auto it = byLower.find(B().Vls(i, 1));
      if (it == byLower.end()) continue;
      for (const auto& id : it->second) names[id] = B().Vls(i, 2);
    }
    return names;
  }

  // Replaces the count of the limited page with that of the whole registry. The row statement has
  // ended by now, so its connection is free.
  global::Status Total() {
    A().Add(TotalStatement(visibility_));
    Bind(A(), {});
    if (auto st = A().Query(); !st) return st;
    r_.TotalRows = IntCell(A(), 1, "cnt_rows");
    return {};
  }

  // This and r_ refer to the caller's objects, which must outlive the call.
  const std::string& userId_;
  int64_t classId_;
  Registry& r_;
  bool all_;
  RegistryRowSink* sink_;
  int64_t perPage_;
  std::vector<dbpg::Conn> conns_;
  ClassInfo classInfo_;
  dbpg::TextList orgs_;
  std::string visibility_;
  RegistryQuery q_;
  bool hasDefault_ = false;
  std::optional<std::string> defaultFilter_;
  std::string defaultPreset_;
  RegistryLayout layout_;
  // Rows received so far, which is also the zero-based number of the next one.
  int64_t count_ = 0;
  std::vector<RegistryRawRow> held_;
  // Stays empty when page 1 itself is asked or when every row is kept; otherwise it has at most
  // perPage_ rows.
  std::vector<RegistryRawRow> firstPageRows_;
};

}  // namespace

const global::JsonRecord<Registry>& Registry::JsonFields() {
  constexpr auto a = global::Write::Always;
  constexpr auto o = global::Write::OmitEmpty;
  using global::kNotRead;
  // Built once and shared by later calls. The fields and rows are marked as not read, since the
  // server produces them itself on each call.
  static const global::JsonRecord<Registry> r("Registry", {
                                                              {"caption", &Registry::Caption},
                                                              {"fields", &Registry::Fields, a, kNotRead},
                                                              {"items", &Registry::Rows, a, kNotRead},
                                                              {"totalRows", &Registry::TotalRows},
                                                              {"currentPage", &Registry::CurrentPage},
                                                              {"perPage", &Registry::PerPage},
                                                              {"sortBy", &Registry::SortBy},
                                                              {"sortDesc", &Registry::SortDesc},
                                                              {"filter", &Registry::Filter},
                                                              {"customFilter", &Registry::CustomFilter},
                                                              {"hardFilter", &Registry::HardFilter},
                                                              {"extendedFilter", &Registry::ExtendedFilter, o},
                                                              {"org", &Registry::Org},
                                                              {"allowCreate", &Registry::AllowCreate},
                                                              {"allowExport", &Registry::AllowExport},
                                                              {"firstRun", &Registry::FirstRun},
                                                              {"presetId", &Registry::PresetId},
                                                          });
  return r;
}

global::Expected<Registry> DecodeRegistry(std::string_view body) { return global::DecodeRecordStrict<Registry>(body); }

// The registry is both request and answer, and after an error it may be partly changed. With a
// sink the rows go there and registry.Rows stays empty.
global::Status getRegistry(const std::string& userId, int64_t classId, Registry& registry, bool all,
                           std::stop_token stop, const std::string& databaseId, RegistryRowSink* sink) {
  return RegistryCall(userId, classId, registry, all, sink).Run(std::move(stop), databaseId);
}

httpserver::Handler GetDocuments(common::IProgram& program) {
  const auto& config = program.Config();
  // The handler keeps a reference to the configuration, so the program object must outlive it.
  return [&config](httpserver::Context& c) {
    const std::string userId = middleware::ContextText(c, httpserver::keys::kUserId);
    const auto classId = ParseClassId(c);
    if (!classId) {
      response::ErrorWrongParams(c, kWrongClass);
      return;
    }
    auto registry = DecodeRegistry(c.Body());
    if (!registry) {
      response::ErrorWrongJson(c, {response::WithErrors({registry.error()})});
      return;
    }
    if (auto st = getRegistry(userId, *classId, *registry, false, c.StopToken(), config.GetDatabaseId(c.Host()));
        !st) {
      response::Error(c, kLoadFailed, {response::WithErrors({st.error()})});
      return;
    }
    // The answer carries the adjusted request as well, such as the page set back to 1 or the
    // preset taken over.
    api::request::AnswerRecord(c, *registry);
  };
}

}  // namespace tarvik::doc
