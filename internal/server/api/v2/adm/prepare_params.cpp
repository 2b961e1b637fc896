// POST "/prepare-params": the "@set" block a console text needs, one line per parameter of the
// text and of the text as the database's pre-processing rewrites it.
#include "internal/server/api/v2/adm/prepare_params.h"

#include <algorithm>
#include <array>

#include "internal/server/api/v2/adm/adm.h"
#include "internal/server/api/v2/adm/console.h"
#include "internal/server/api/v2/adm/steps.h"
#include "internal/server/dbpg/render.h"
#include "internal/server/middleware/auth.h"
#include "internal/server/models/console.h"
#include "internal/server/response/response.h"

namespace tarvik::api::adm {
namespace {

namespace keys = httpserver::keys;

constexpr std::string_view kRewriteFailed = "Возникла ошибка при получении таблицы готового запроса";
// The row must keep its 17 nulls, as many as kSystemValueCount: here the rewrite runs without
// system values, since only the parameter names of its result are wanted.
constexpr std::string_view kRewriteNulls =
    "select pglobal.processing_sys_sql((null, null, null, null, null, null, null, null, null, null, null, null, "
    "null, null, null, null, null),:__sysSQL__)";
// A text that takes the system values, wherever it uses them, names it outside its comments.
constexpr std::string_view kResInclude = "$resinclude";

// The ranges are spelled out so that the locale has no say; a byte of a non-ASCII letter ends a
// name.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Only the text's letters are lowered, so the needle must already be in lower case: 'R' (82)
// becomes 'r' (114) before the comparison.
bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
  auto it = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
  });
  return it != text.end();
}

// The block: "/*", one "@set name=value" line per name in name order, "*/", an empty line.
std::string SetBlock(const std::set<std::string>& names, const std::string& userId) {
  std::string quotedUser;
  (void)dbpg::AppendQuoted(quotedUser, userId);  // a user id holds no NUL byte
  std::string block = "/*\n";
  for (const auto& name : names) {
    block += "@set " + name + "=";
    // Both spellings get the caller's id: "userid" is the one kSystemValueNames adds. Other names
    // keep an empty value for the user to fill in.
    if (name == "userId" || name == "userid") block += quotedUser;
    block += "\n";
  }
  block += "*/\n\n";
  return block;
}

}  // namespace

void FindParams(std::string_view t, std::set<std::string>& names) {
  size_t i = 0;
  // Written as a sum because size() - 2 would wrap round for a text shorter than two characters.
  while (i + 2 < t.size()) {
    if (t[i] == ':' || t[i + 1] != ':' || !IsNameChar(t[i + 2])) {
      ++i;
      continue;
    }
    // In "x=:id and" the match starts at i = 1 with '='; end runs from 3 to 5, which gives "id",
    // and the scan resumes at 6, after the space.
    size_t end = i + 2;
    while (end < t.size() && IsNameChar(t[end])) ++end;
    names.emplace(t.substr(i + 2, end - i - 2));
    // A quote is not consumed, so it can serve as the character before the next name: " :a':b"
    // yields both a and b.
    if (end < t.size() && t[end] != '\'') ++end;
    i = end;
  }
}

std::string StripComments(std::string_view text) {
  std::string noLines;
  noLines.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t dash = text.find("--", i);
    if (dash == std::string_view::npos) {
      noLines.append(text.substr(i));
      break;
    }
    noLines.append(text.substr(i, dash - i));
    size_t eol = text.find('\n', dash);
    if (eol == std::string_view::npos) break;
    // Resuming at the line break itself keeps it in the output, so the lines around a comment do
    // not run together.
    i = eol;
  }
  std::string out;
  out.reserve(noLines.size());
  for (size_t i = 0; i < noLines.size();) {
    size_t open = noLines.find("/*", i);
    size_t close = open == std::string::npos ? std::string::npos : noLines.find("*/", open + 2);
    // A block that is never closed is kept as it stands, as is the tail after the last comment.
    if (close == std::string::npos) {
      out.append(noLines, i, std::string::npos);
      break;
    }
    out.append(noLines, i, open - i);
    i = close + 2;
  }
  return out;
}

httpserver::Handler PrepareParams(common::IProgram& program) {
  const auto& config = program.Config();
  return [&config](httpserver::Context& c) {
    if (!AdminOnly(c)) return;
    auto payload = models::DecodePrepareParamsPayload(c.Body());
    if (!payload) {
      WrongJson(c, payload.error());
      return;
    }
    auto conn = Connect(c, config);
    if (!conn) return;

    std::set<std::string> names;
    FindParams(payload->Body, names);
    conn->Add(kRewriteNulls);
    // The marking done here is undone by UnmarkColons before the rewritten text is scanned, as
    // FindParams looks for real colons.
    conn->SetParam(std::string(dbpg::kSysSqlParam), dbpg::MarkColons(payload->Body));
    if (auto st = conn->ExecSingle(dbpg::QueryType::Select); !st) {
      QueryFailed(c, kRewriteFailed, st.error());
      return;
    }
    // A rewrite without a row is no error: the names found in the original text still make the
    // block. The set merges names found in both.
    if (conn->Count > 0) FindParams(dbpg::UnmarkColons(conn->Vls(1, 1)), names);
    // The original body is tested, not the rewritten one, and without comments, so a commented-out
    // mention adds no system names.
    if (ContainsNoCase(StripComments(payload->Body), kResInclude)) {
      for (auto name : kSystemValueNames) names.emplace(name);
    }
    response::Default(c, boost::json::value(SetBlock(names, middleware::ContextText(c, keys::kUserId))));
  };
}

}  // namespace tarvik::api::adm
