#include "internal/server/services/kiosk/kiosk.h"

namespace tarvik::services::kiosk {
namespace {

// Tile ids are compared as text: the root level asks for the empty id, and a produced tile's id
// carries "#", neither of which a numeric id column could take.
constexpr std::string_view kConditionText =
    "select config ->> :key from parameter_kiosk where id_prmt::text = :id and config::jsonb ? :key";
// Whether the tile's row is one a level lists enabled: shown (visible) and not bound off (bind -1).
constexpr std::string_view kListedEnabledText =
    "select coalesce(bind, 0) != -1 and coalesce(visible, 1) != 0 from parameter_kiosk where id_prmt::text = :id";

// The SQL of the stored configuration runs as stored; request values reach it only as bound
// parameters.
void BindCaller(dbpg::Conn& own, const models::GetKioskPayload& p) {
  own.SetParam("userId", p.UserId);
  own.SetParam("cardCode", p.CardCode);
  own.SetParam("idGrown", p.IdGrown);
}

// The text of the tile's configuration key; nullopt when the tile has no such key.
global::Expected<std::optional<std::string>> ConfigText(dbpg::Conn& own, std::string_view tileId, std::string_view key) {
  own.Add(kConditionText);
  own.SetParam("key", key);
  own.SetParam("id", tileId);
  if (auto st = own.Query(); !st) return st.error();
  if (own.Count == 0) return std::optional<std::string>();
  return std::optional<std::string>(own.Vls(1, 1));
}

// Whether the operator's level listing offers the tile as one to use: listed enabled, its "edit"
// and "view" conditions true. The tiles it does not offer are an access rule of the kiosk's
// configuration, so their procs do not run on request either.
global::Expected<bool> Offered(dbpg::Conn& own, std::string_view tileId, const models::GetKioskPayload& payload) {
  own.Add(kListedEnabledText);
  own.SetParam("id", tileId);
  if (auto st = own.Query(); !st) return st.error();
  if (own.Count == 0 || !own.Vlb(1, 1)) return false;
  auto editable = CheckCond(own, tileId, "edit", payload);
  if (!editable || !*editable) return editable;
  return CheckCond(own, tileId, "view", payload);
}

}  // namespace

global::Expected<bool> CheckCond(dbpg::Conn& own, std::string_view tileId, std::string_view condition,
                                 const models::GetKioskPayload& payload) {
  auto text = ConfigText(own, tileId, condition);
  if (!text) return text.error();
  if (!*text) return true;
  own.Add("select " + **text);
  BindCaller(own, payload);
  if (auto st = own.Query(); !st) return st.error();
  return own.Count > 0 && own.Vlb(1, 1);
}

global::Expected<std::string> ExecProc(dbpg::Conn& own, const models::GetKioskPayload& payload) {
  std::string_view id = payload.Id;
  const size_t hash = id.find('#');
  std::string_view tileId = id.substr(0, hash);
  std::optional<std::string_view> rowKey;
  if (hash != std::string_view::npos) rowKey = id.substr(hash + 1, id.find('#', hash + 1) - hash - 1);

  auto proc = ConfigText(own, tileId, "proc");
  if (!proc) return proc.error();
  if (!*proc) return std::string();
  // The rights of the tile whose proc this is: the whole id of a produced tile names no row, which
  // would count as no condition at all.
  auto offered = Offered(own, tileId, payload);
  if (!offered) return offered.error();
  if (!*offered) return std::string();

  own.Add("select " + **proc);
  BindCaller(own, payload);
  if (rowKey) own.SetParam("idRow", *rowKey);
  if (auto st = own.Query(); !st) return st.error();
  return own.Count > 0 ? own.Vls(1, 1) : std::string();
}

std::string ReplaceIdGrown(std::string_view action, std::string_view idOrg) {
  constexpr std::string_view kMark = ":idGrown";
  auto nameChar = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  };
  std::string out;
  size_t start = 0;
  for (size_t p; (p = action.find(kMark, start)) != std::string_view::npos; start = p + kMark.size()) {
    const size_t end = p + kMark.size();
    out.append(action.substr(start, p - start));
    out.append(end < action.size() && nameChar(action[end]) ? kMark : idOrg);
  }
  out.append(action.substr(start));
  return out;
}

}  // namespace tarvik::services::kiosk
