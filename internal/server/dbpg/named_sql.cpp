/*
 * Loads stored SQL texts by title, has the database rewrite them for the caller's ids when a
 * context is given, and wraps the result into the query put in the Conn's buffer. GetSql and
 * GetSqlService share LoadText, which asks the request's memo for the body and the processed text
 * before it takes a nested connection. Their failures are reported in the Conn's Err. Wrapping
 * comes after the memo, so filters, columns and order are applied anew on each call.
 */
#include "internal/server/dbpg/named_sql.h"

#include <optional>

#include "internal/server/dbpg/render.h"
#include "internal/server/dbpg/request_memo.h"
#include "pkg/global/text.h"

namespace tarvik::dbpg {
namespace {

// A line comment is cut unless #, l or s follows its dashes: "-- note" goes, "--#ls name" stays
// for ReadSortMarkers.
constexpr std::string_view kLoadSql =
    R"(select regexp_replace(regexp_replace(body, '--[^#ls].*$', '', 'gm'),'(\/\*(\s|\S)+?\*\/)','','gm') from (select body from sys_sql_core ssc where name = :name union all select body from sys_sql ssc where name = :name) d)";
// Here every line comment goes, the sort markers with them, so GetSqlService does not ask for the
// sort to be read.
constexpr std::string_view kLoadServiceSql =
    R"(select regexp_replace(regexp_replace(body, '--.*$', '', 'gm'),'(\/\*(\s|\S)+?\*\/)','','gm') from (select body from sys_sql_core ssc where name = :name union all select body from sys_sql ssc where name = :name) d)";
constexpr std::string_view kPreprocessTitle = "dbpg processing_sys_sql";

// The load kinds differ in the comments they remove, so each has texts of its own in the memo.
std::string_view LoadKind(std::string_view loadSql) { return loadSql == kLoadSql ? "named" : "service"; }

// Loads the body of a title with one of the two load texts on a Conn of its own; a body the
// request has read already is not read again (request_memo.h).
global::Expected<std::string> LoadBodyWith(Conn& loader, std::string_view loadSql, std::string_view title) {
  auto* memo = RequestMemo::Current();
  std::string key;
  if (memo) {
    // LoadText builds the same key to decide whether it needs a connection. If the two differed,
    // it would take one for a body the memo already has.
    key = MemoKey({"body", loader.DatabaseId, LoadKind(loadSql), title});
    if (const std::string* known = memo->FindText(key)) return *known;
  }
  loader.Add(loadSql);
  loader.SetParam("name", std::string(title));
  if (auto st = loader.Exec(QueryType::Select); !st) return st.error();
  if (loader.Count == 0) return global::Error(std::string(kNoText));
  auto body = loader.Vl(1, 1);
  if (!body) return body.error();
  // A cell that holds no string gives an empty text, which the memo keeps like any other body; a
  // missing row is an error and is not kept.
  auto* text = std::get_if<std::string>(&body->v);
  std::string loaded = text ? *text : std::string();
  if (memo) memo->KeepText(std::move(key), loaded);
  return loaded;
}

// The pre-processing reads these ids of the context and nothing else of it.
std::string ProcessedKey(const Conn& c, std::string_view loadSql, std::string_view title, const SqlContext& x) {
  // Conditions, columns and order of the context stay out of the key, because the wrapping applies
  // them after the memo.
  return MemoKey({"processed", c.DatabaseId, LoadKind(loadSql), title, x.IdObj, std::to_string(x.IdPrmt), x.IdObjRltCnt,
                  x.IdGrown, x.UserId, std::to_string(x.IdCol), std::to_string(x.IdServ)});
}

// The line "--#ls name desc" gives TypeSort "ls" and Sort " name desc", leading space included.
// With both markers present "--#fs" wins, being tried last; with neither, sort keeps what it had.
void ReadSortMarkers(std::string_view text, QuerySort& sort) {
  for (std::string_view marker : {"--#ls", "--#fs"}) {
    auto p = text.find(marker);
    if (p == std::string_view::npos) continue;
    auto start = p + marker.size();
    auto end = text.find('\n', start);
    std::string_view rest = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    sort.TypeSort = std::string(marker.substr(3));
    sort.Sort = std::string(rest);
  }
}

// Lets the database process the text with the caller's ids; the text comes back with its colons.
// Keep the bound ids in step with ProcessedKey.
global::Expected<std::string> Preprocess(Conn& second, const std::string& text, const SqlContext& ctx) {
  // The null context ends the recursion: with one, loading this title would call Preprocess again
  // without end. GetSql returns nothing, so its outcome is read from Err.
  GetSql(second, kPreprocessTitle, nullptr);
  if (second.Err) return *second.Err;
  second.SetParam("id_obj", ctx.IdObj);
  second.SetParam("id_prmt", ctx.IdPrmt);
  second.SetParam("id_obj_rlt_cnt", ctx.IdObjRltCnt);
  second.SetParam("id_grown", ctx.IdGrown);
  second.SetParam("userId", ctx.UserId);
  second.SetParam("id_col", ctx.IdCol);
  second.SetParam("id_serv", ctx.IdServ);
  second.SetParam(std::string(kSysSqlParam), MarkColons(text));
  if (auto st = second.Exec(); !st) return st.error();
  if (second.Count == 0) return global::Error("пустой результат\n");
  auto cell = second.Vl(1, 1);
  if (!cell) return cell.error();
  std::string processed;
  AppendCellText(processed, *cell);
  return UnmarkColons(processed);
}

// Keeps the rows that meet the condition and their ancestors, so that a match still hangs in its
// tree. s_up starts from the matches (selection true) and climbs from parent to value (selection
// false). If C under B under A matches, all three come back with only C selected; if B matches
// too, it is met both ways and bool_or leaves it selected. The text must yield sort and an id in
// JSON with value and parent.
std::string TreeSearch(const std::string& text, const SqlContext& x, bool withLevel) {
  std::string head = "with recursive s as ( select d.*,ARRAY[" + x.SearchArray + "] id_ from (" + text +
                     ") d\n\t\t\t\t)\n\t\t\t\t,  s_up as (\n\t\t\t\tselect s.*, true selection from s " + x.Where +
                     "\n\t\t\t\tunion all select s.*, false selection from s_up inner join s on (s.id ->> 'value' = "
                     "s_up.id ->>'parent') )\n\t\t\t\tselect id, " + x.ColumnNames;
  // This form also needs a lev column in the text, and reads the columns by name on both levels
  // where the other uses ColumnExprs inside.
  if (withLevel)
    return head + " ,sort, bool_or(selection) selection, lev from (select id, " + x.ColumnNames +
           " ,sort, selection, lev from s_up) d  group by id, " + x.ColumnNames + ", sort, lev order by sort";
  return head + " ,sort, bool_or(selection) selection from (select id, " + x.ColumnExprs +
         " ,sort, selection from s_up) d  group by id, " + x.ColumnNames + ", sort order by sort";
}

std::string Wrap(std::string text, const SqlContext& x) {
  const bool tree = x.TypePrmt == kTreeLinkType;
  if (tree && !x.Where.empty()) text = TreeSearch(text, x, false);
  // Both OuterSelect forms leave one parenthesis open, so that a condition can still be added
  // inside it.
  if (!x.OuterSelect.empty() && tree && !x.Where.empty() && !x.TreeSelect.empty()) {
    text = "select " + x.OuterSelect + " , id_ from (select * from ( select id, " + x.TreeSelect + "\n" + ",ARRAY[" +
           x.SearchArray + "] id_" + "\n" + " from ( " + text + ") d  ) d ";
  } else if (!x.OuterSelect.empty()) {
    text = "select " + x.OuterSelect + " , id_ from (select " + x.MiddleSelect + " from ( select id, " + x.ColumnExprs +
           "\n" + ",ARRAY[" + x.SearchArray + "] id_" + "\n" + " from ( " + text + ") d  ) d ";
  } else if (!x.PseudoTreeHead.empty()) {
    text = x.PseudoTreeHead + " from (" + CutPseudoTreeNames(text) + ") d " + x.Where + " " + x.PseudoTreeTail;
  } else {
    text = "select * from (" + text + ") d ";
  }
  // A tree was already filtered in TreeSearch, where a plain condition would have dropped the
  // ancestors; the pseudo-tree form writes its condition before its tail.
  if (!x.Where.empty() && !tree && x.PseudoTreeHead.empty()) text += " " + x.Where;
  // Closed after the condition, which so filters the inner rows, and before the order, which
  // belongs to the outer select.
  if (!x.OuterSelect.empty()) text += ") d ";
  // A bare " order by " is an empty list and would be a syntax error.
  if (!x.OrderBy.empty() && x.OrderBy != " order by ") text += " " + x.OrderBy;
  return text;
}

}  // namespace

// Shortens quoted names made of digits, '#' and a title to the digits: "12#Total" becomes "12".
// Names without that prefix, such as "total" or "12", are copied unchanged.
std::string CutPseudoTreeNames(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '"') {
      size_t d = i + 1;
      while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
      if (d > i + 1 && d + 1 < t.size() && t[d] == '#') {
        size_t close = t.find('"', d + 2);
        if (close != std::string_view::npos) {
          out.push_back('"');
          out.append(t.substr(i + 1, d - i - 1));
          out.push_back('"');
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(t[i++]);
  }
  return out;
}

// Joins pieces into a condition. The first, the last and ") d" go in bare, as does a group's
// inside; the first other piece gets "where", later ones "and". So "from t", "a=1", " ( ", "b=2",
// " or c=3", " ) ", " limit 5" reads: from t where a=1 and (b=2 or c=3) limit 5.
std::string JoinWhere(const std::vector<std::string>& f) {
  std::string out;
  bool whereWritten = false, inGroup = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (i == 0 || i + 1 == f.size() || f[i] == ") d" || (inGroup && whereWritten)) {
      out += f[i];
    } else if (!whereWritten) {
      out += " where " + f[i];
      whereWritten = true;
    } else {
      out += " and " + f[i];
    }
    // Set after the piece is written: the opening parenthesis still gets its "where" or "and", and
    // the closing one is still copied bare. The comparison is exact, spaces included.
    if (f[i] == " ( ") inGroup = true;
    if (f[i] == " ) ") inGroup = false;
  }
  return out;
}

namespace {

// Loads the text on a connection the task holds (c.Nested) and, with a context, pre-processes it;
// what the request has loaded or processed already comes from its memo without a connection.
// Failures go to c.Err; a failed pre-processing leaves the loaded text in c's buffer.
std::optional<std::string> LoadText(Conn& c, std::string_view loadSql, std::string_view title, const SqlContext* ctx,
                                    bool readSort) {
  // Made on first need and shared by loading and pre-processing, so one nested Conn serves both.
  std::optional<Conn> second;
  auto nested = [&]() -> Conn* {
    if (!second) {
      auto held = c.Nested();
      if (!held) {
        c.Err = held.error();
        return nullptr;
      }
      second.emplace(std::move(*held));
    }
    return &*second;
  };
  auto* memo = RequestMemo::Current();
  const std::string bodyKey = memo ? MemoKey({"body", c.DatabaseId, LoadKind(loadSql), title}) : std::string();
  const bool bodyKnown = memo && memo->FindText(bodyKey);
  // LoadBodyWith below dereferences second, so it must exist whenever the body is not in the memo.
  if (!bodyKnown && !nested()) return std::nullopt;
  c.Name = std::string(title);
  auto body =
      bodyKnown ? global::Expected<std::string>(*memo->FindText(bodyKey)) : LoadBodyWith(*second, loadSql, title);
  if (!body) {
    c.Err = body.error();
    return std::nullopt;
  }
  // Read from the loaded body, before the early returns, so the sort is set also when the memo
  // answers everything.
  if (readSort) ReadSortMarkers(*body, c.Sort);
  if (!ctx) return std::move(*body);
  std::string processedKey;
  if (memo) {
    processedKey = ProcessedKey(c, loadSql, title, *ctx);
    if (const std::string* known = memo->FindText(processedKey)) return *known;
  }
  if (!nested()) return std::nullopt;
  auto processed = Preprocess(*second, *body, *ctx);
  if (!processed) {
    c.SetBuffer(std::move(*body));
    c.Err = processed.error();
    return std::nullopt;
  }
  if (memo) memo->KeepText(std::move(processedKey), *processed);
  return std::move(*processed);
}

}  // namespace

// Runs on the loader itself, replacing no caller's buffer through a nested Conn, and returns the
// error instead of setting Err.
global::Expected<std::string> LoadBody(Conn& loader, std::string_view title) {
  return LoadBodyWith(loader, kLoadSql, title);
}

void GetSql(Conn& c, std::string_view title, const SqlContext* ctx) {
  auto text = LoadText(c, kLoadSql, title, ctx, true);
  if (!text) return;
  if (ctx) *text = Wrap(std::move(*text), *ctx);
  // The buffer is set first, while text still holds the query; the next line moves it away.
  c.SetBuffer(*text);
  c.SetSqlQuery(std::move(*text));
  c.Err.reset();
}

void GetSqlService(Conn& c, std::string_view title, const SqlContext* ctx, const RequestText& rt) {
  // One leading '=' is not part of the title, so "=list" and "list" share the same memo entries.
  if (title.starts_with('=')) title.remove_prefix(1);
  c.Name = std::string(title);
  auto loaded = LoadText(c, kLoadServiceSql, title, ctx, false);
  if (!loaded) return;
  std::string text = std::move(*loaded);
  if (ctx) {
    const bool tree = ctx->TypePrmt == kTreeLinkType;
    if (tree && !ctx->Where.empty()) text = TreeSearch(text, *ctx, true);
    text = rt.Select + CutPseudoTreeNames(text);
    // For a tree, rt.Select has to leave three parentheses open, which are closed here, and
    // rt.Where is not used. Otherwise the pieces of rt.Where do the closing, which is why
    // JoinWhere passes ") d" through bare.
    if (tree)
      text += ") d) d) d";
    else
      text += JoinWhere(rt.Where);
    for (const auto& o : rt.OrderBy) text += " " + o;
  }
  c.SetBuffer(text);
  c.SetSqlQuery(std::move(text));
}

global::Expected<std::string> GetDeparamedQuery(const Conn& c, std::string_view sql) {
  std::string out;
  // The true leaves ":__sysSQL__" standing as a name instead of writing out the whole text it
  // carries.
  if (auto st = FillParams(sql, c.Param, &c.Rt.ParamFilter, out, true, c.TimeZone()); !st) return st.error();
  return out;
}

std::string GetSQLQuery(const Conn& c) {
  return "\n\n== START " + c.Name + "\n\n" + c.SqlQuery() + "\n\n== FINISH " + c.Name + "\n";
}

}  // namespace tarvik::dbpg
