/*
 * Turns the rows of a kiosk level into tiles. FillTiles takes the rows in order: a row whose
 * configuration names a dynamic filling is replaced by the tiles of that filling, found by
 * recursion, and other rows become a tile once their conditions are checked. The recursion shares
 * the connection, the result and the list of open fillings, so rows are copied out before the next
 * query runs.
 */
#include <algorithm>

#include "internal/server/dbpg/named_sql.h"
#include "internal/server/response/response.h"
#include "internal/server/services/kiosk/kiosk.h"
#include "pkg/gofmt/gofmt.h"

namespace tarvik::services::kiosk {
namespace {

using response::WithErrors;
using response::WithErrorTexts;
using response::WithMessage;

constexpr std::string_view kLoadFailed = "Возникла ошибка при загрузке";
constexpr std::string_view kConditionFailed = "Возникла ошибка при получении";

void LoadFailed(httpserver::Context& c, std::vector<std::string> errors) {
  response::ErrorQuery(c, {WithMessage(std::string(kLoadFailed)), WithErrorTexts(std::move(errors))});
}

// The rows of the named text of a dynamic filling, copied out, so that filling them may use the
// same connection again. A filling already being filled further up would give the same rows (the
// same text with the same values) for ever, so it is refused, as is a nesting deeper than the
// limit. Answers a failure itself.
std::optional<std::vector<TileRow>> FillingRows(httpserver::Context& c, dbpg::Conn& own, const std::string& title,
                                                const models::GetKioskPayload& p,
                                                const std::vector<std::string>& fillings) {
  if (std::find(fillings.begin(), fillings.end(), title) != fillings.end()) {
    LoadFailed(c, {"динамическое заполнение " + gofmt::Quote(title) + " вложено само в себя"});
    return std::nullopt;
  }
  // The size counts the fillings open above this one: with a limit of 8, eight may nest and the
  // ninth is refused.
  if (fillings.size() >= kMaxFillingDepth) {
    LoadFailed(c, {"превышена глубина вложенности динамических заполнений (" + std::to_string(kMaxFillingDepth) +
                   "): " + gofmt::Quote(title)});
    return std::nullopt;
  }
  dbpg::GetSql(own, title);
  // These texts name their parameters code_card and id_grown, while tile conditions bind cardCode
  // and idGrown.
  own.SetParam("userId", p.UserId);
  own.SetParam("code_card", p.CardCode);
  own.SetParam("id_grown", p.IdGrown);
  if (auto st = own.Query(); !st) {
    LoadFailed(c, {st.error().Message()});
    return std::nullopt;
  }
  return TileRows(own);
}

}  // namespace

std::vector<TileRow> TileRows(const dbpg::Conn& conn) {
  std::vector<TileRow> rows;
  rows.reserve(conn.Count);
  for (int r = 1; r <= conn.Count; ++r)
    rows.push_back({conn.Vls(r, "id"), conn.Vls(r, "caption"), conn.Vls(r, "config"), conn.Vlb(r, "disabled"),
                    conn.Vlb(r, "is_endpoint")});
  return rows;
}

// Tiles appended before a failure stay in result, so it is complete only when this returns true.
bool FillTiles(httpserver::Context& c, dbpg::Conn& own, const std::vector<TileRow>& rows, models::GetKioskResult& result,
               bool fromFilling, const models::GetKioskPayload& payload, std::vector<std::string>& fillings) {
  for (const auto& row : rows) {
    const auto config = models::DecodeKioskParamConfig(row.config);
    // Such a row gives no tile of its own: its caption, disabled flag and conditions are not
    // looked at.
    if (!config.DynamicFilling.empty()) {
      auto produced = FillingRows(c, own, config.DynamicFilling, payload, fillings);
      if (!produced) return false;
      fillings.push_back(config.DynamicFilling);
      const bool filled = FillTiles(c, own, *produced, result, true, payload, fillings);
      // Popped before the outcome is tested, so the list is restored on failure too. The same
      // title may therefore fill two neighbouring rows, just not itself.
      fillings.pop_back();
      if (!filled) return false;
      continue;
    }

    models::Tile tile{row.id, row.caption, config.Icon, row.disabled, config.Selected, {}, {}};
    // A configured action wins over a proc. A proc gives "exec" only on an end tile; otherwise the
    // action stays empty.
    if (!config.Action.empty())
      tile.Action = ReplaceIdGrown(config.Action, payload.IdGrown);
    else if (!config.Proc.empty() && row.isEndpoint)
      tile.Action = "exec";

    if (!fromFilling) {
      auto edit = CheckCond(own, row.id, "edit", payload);
      // A failed "edit" is carried over into view, so one test below reports either error.
      auto view = edit ? CheckCond(own, row.id, "view", payload) : edit;
      if (!view) {
        response::Error(c, kConditionFailed, {WithErrors({view.error()})});
        return false;
      }
      // "view" false drops the tile, "edit" false keeps it but disabled; a row already disabled
      // stays so even when "edit" is true.
      if (!*view) continue;
      tile.Disabled = tile.Disabled || !*edit;
    }
    // Created with the first tile kept, so a level that yields none leaves an unset list unset,
    // not empty.
    if (!result.Tiles) result.Tiles.emplace();
    result.Tiles->push_back(std::move(tile));
  }
  return true;
}

}  // namespace tarvik::services::kiosk
