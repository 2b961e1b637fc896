// The selection list of one stage of the document-flow timeline.

#include <algorithm>
#include <boost/json/object.hpp>
#include <charconv>
#include <limits>

#include "internal/server/api/request/request.h"
#include "internal/server/common/search_pattern.h"
#include "internal/server/dbpg/conn.h"
#include "internal/server/dbpg/named_sql.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/doc/descriptors.h"
#include "internal/server/doc/timeline.h"
#include "internal/server/doc/v1_result.h"
#include "internal/server/response/response.h"
#include "pkg/global/utf8.h"

namespace tarvik::doc {
namespace {

namespace json = boost::json;

// Compared with the lower-cased filter text, so it must be lower case itself; "=Пусто" then
// matches too.
constexpr std::string_view kEmptyMark = "=пусто";
// The placeholder prefix of the filter's patterns, apart from the text's own names.
constexpr std::string_view kPatternPrefix = "__tl";


// Bytes from 0x80 up count as name characters, which keeps the letters of UTF-8 names together.
// The cast is needed because a plain char may be signed and would then never reach 0x80.
bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
         static_cast<unsigned char>(ch) >= 0x80;
}

// Fields, row count, page and rows of the list from the statement's result. Each value goes
// under the key of the column it came from: "id" for the column id, "c<position>" for a shown
// column, none for the columns whose names begin "id_".
global::Status FillList(common::SelectionList& list, const dbpg::Conn& conn) {
  // Runs parallel to conn.Columns; a key left empty marks a column whose cells are not sent.
  std::vector<std::string> keys(conn.Columns.size());
  list.Fields.clear();
  for (size_t i = 0; i < conn.Columns.size(); ++i) {
    const std::string& name = conn.Columns[i].name;
    if (name == "id") {
      keys[i] = "id";
    } else if (!name.starts_with("id_")) {
      // The position is counted from 0 over all result columns, hidden ones included: the column
      // after a leading "id" is "c1". TimelineListSort relies on this numbering.
      keys[i] = "c" + std::to_string(i);
      common::TableField f;
      f.Key = keys[i];
      f.Caption = name;
      f.Label = name;
      f.Sortable = true;
      f.Visible = true;
      list.Fields.push_back(std::move(f));
    }
  }
  // The statement returns the whole list and the page is cut here, so Count is the total.
  list.TotalRows = conn.Count;
  // Page bounds in 128 bits: the client's page and page size are any 64-bit numbers.
  const __int128 perPage = list.PerPage;
  // A page past the end falls back to the first. With 45 rows and 20 per page, page 3 starts at 40
  // and stays, while page 4 would start at 60 and becomes 1.
  if (list.CurrentPage != 1 && (__int128(list.CurrentPage) - 1) * perPage >= list.TotalRows) list.CurrentPage = 1;
  const __int128 first = (__int128(list.CurrentPage) - 1) * perPage;
  const __int128 end = __int128(list.CurrentPage) * perPage;
  list.Rows.Clear();
  // Only the cells of the page are read.
  const int64_t from = int64_t(std::clamp<__int128>(first, 0, conn.Count));
  // Clamping trims the last page, 40 to 45 in the example above, and makes a page of 0 or less
  // come out empty instead of reading before the first row.
  const int64_t to = int64_t(std::clamp<__int128>(end, 0, conn.Count));
  for (int64_t p = from; p < to; ++p) {
    common::TableRow row;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].empty()) continue;
      auto cell = conn.Vl(int(p + 1), int(i + 1));
      if (!cell) return cell.error();
      // The first result column is sent as a string by its position, whatever its name; the others
      // go through CellJson.
      json::value v = i == 0 ? json::value(json::string(CellText(*cell))) : CellJson(*cell);
      row[keys[i]] = json::object{{"value", std::move(v)}};
    }
    if (auto st = list.Rows.Add(row); !st) return st;
  }
  return {};
}

}  // namespace

global::Expected<TimelineFilter> TimelineListFilter(const common::SelectionList& list) {
  TimelineFilter f;
  // The condition that holds for every row lets each further one be added with " and ", whether or
  // not another came before it.
  f.where = " where 1 = 1";
  auto bind = [&](std::string_view text) {
    // Numbered by the values bound so far: the first is "__tl1", the next "__tl2". A filter for
    // empty cells binds nothing and uses no number.
    std::string name = std::string(kPatternPrefix) + std::to_string(f.params.size() + 1);
    f.params.emplace(name, common::SearchPattern(text));
    return ":" + name;
  };
  if (!list.Filter.empty())
    f.where += " and exists (select from unnest(id_) as tl(v) where tl.v::text ilike " + bind(list.Filter) + ")";
  for (const auto& [column, text] : list.CustomFilter) {
    std::string col;
    // A column name cannot be bound, so it is quoted into the text; one failure gives up the whole
    // filter.
    if (auto st = dbpg::AppendIdentifier(col, column); !st) return st.error();
    col += "::text";
    if (global::ToLowerUtf8(text) == kEmptyMark)
      f.where += " and (" + col + " is null or " + col + " = '')";
    else
      f.where += " and " + col + " ilike " + bind(text);
  }
  return f;
}

std::string TimelineListSort(common::SelectionList& list) {
  // Written back into the list, so that later encoding of the list shows the sort in use.
  if (list.SortBy.empty()) list.SortBy = "c1";
  std::string digits;
  for (char ch : list.SortBy)
    if (ch != 'c') digits.push_back(ch);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Text that is no complete number, or is too large, sorts by result column 1. The largest int64
  // is excluded because n + 1 would overflow.
  if (ec != std::errc() || end != digits.data() + digits.size() || n == std::numeric_limits<int64_t>::max()) n = 0;
  // Keys count columns from 0 and ORDER BY from 1, hence the step: "c3" gives "4 asc ". Only a
  // number reaches the SQL, not the client's text.
  return std::to_string(n + 1) + (list.SortDesc ? " desc " : " asc ");
}

std::string SpliceFragments(std::string_view text,
                            const std::vector<std::pair<std::string_view, std::string_view>>& fragments) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The second colon of a cast is no placeholder: in "id::sort" the first colon has an empty
    // name and the second follows a colon, so the text stays as it is.
    if (text[i] == ':' && (i == 0 || text[i - 1] != ':')) {
      size_t j = i + 1;
      while (j < text.size() && IsNameChar(text[j])) ++j;
      // The name is the longest run of name characters, so the key "sort" does not match inside
      // ":sorting".
      const std::string_view name = text.substr(i + 1, j - i - 1);
      bool spliced = false;
      for (const auto& [key, fragment] : fragments) {
        if (name == key) {
          out += fragment;
          spliced = true;
          break;
        }
      }
      if (spliced) {
        // Reading goes on behind the placeholder and the inserted fragment is not searched again;
        // placeholders inside it stay for the values bound later.
        i = j;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Uses one SelectionList for both directions: the decoded request gives the filter, sort and page,
// FillList adds the fields and rows, and the same object is encoded as the answer.
httpserver::Handler GetListTimeLine(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    auto list = global::DecodeRecordStrict<common::SelectionList>(c.Body());
    if (!list) {
      response::SendErrWrongJson(c);
      return;
    }
    const std::string docId = c.Param("idDoc");
    auto conn = dbpg::NewConnection({}, config.GetDatabaseId(c.Host()));
    if (!conn) {
      response::SendErrQuery(c);
      return;
    }
    // The statement needs the document's class and its id_grown, which come from the document's
    // own record.
    auto obj = GetParamOBJ(docId, *conn);
    if (obj.error) {
      response::SendErrQuery(c);
      return;
    }
    auto filter = TimelineListFilter(*list);
    if (!filter) {
      response::SendErrQuery(c);
      return;
    }
    const std::string sort = TimelineListSort(*list);
    dbpg::GetSql(*conn, "GetListForTimeline");
    // The filter brings placeholders of its own, so it must be in the text before the values are
    // set. Splicing is skipped when loading the statement left an error.
    if (!conn->Err) conn->SetBuffer(SpliceFragments(conn->Sql(), {{"dopFilter", filter->where}, {"sort", sort}}));
    conn->SetParam("idClsObj", obj.value.id_obj);
    conn->SetParam("idEtap", c.Param("idEtap"));
    conn->SetParam("id_grown", obj.value.id_grown);
    conn->SetParam("id_obj", docId);
    conn->SetParam("userId", api::request::UserId(c));
    // The pattern values are moved out; the filter is not read after this.
    for (auto& [name, value] : filter->params) conn->SetParam(name, std::move(value));
    if (auto st = conn->Query(); !st) {
      response::SendErrQuery(c);
      return;
    }
    if (auto st = FillList(*list, *conn); !st) {
      response::SendErrQuery(c);
      return;
    }
    auto json = global::RecordToJson(*list);
    if (!json) {
      response::SendErrQuery(c);
      return;
    }
    response::Default(c, std::nullopt, {response::WithRawResult(std::move(*json))});
  };
}

}  // namespace tarvik::doc
