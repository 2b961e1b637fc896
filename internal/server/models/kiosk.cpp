/*
 * Converts the kiosk's JSON in both directions: request bodies and stored tile configurations
 * become records, tiles and level answers become JSON. The decoders share one path, ParseObject
 * and then the typed readers, but differ on failure. DecodeKioskParamConfig swallows the error,
 * while the two body decoders return it.
 */
#include "internal/server/models/kiosk.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {

namespace json = boost::json;

KioskParamConfig DecodeKioskParamConfig(std::string_view text) {
  constexpr std::string_view kType = "KioskParamConfig";
  KioskParamConfig c;
  auto o = ParseObject(text, kType);
  if (!o) return {};
  auto st = ReadTexts(*o, kType, {{"action", &c.Action}, {"icon", &c.Icon}, {"proc", &c.Proc},
                                  {"dynamicFilling", &c.DynamicFilling}});
  if (st) st = ReadBool(*o, kType, "disabled", c.Disabled);
  if (st) st = ReadBool(*o, kType, "selected", c.Selected);
  // Members already read are dropped on a later failure: {"action":"x","disabled":1} gives an
  // empty Action, not "x".
  return st ? c : KioskParamConfig{};
}

global::Expected<GetKioskPayload> DecodeGetKioskPayload(std::string_view body) {
  constexpr std::string_view kType = "GetKioskPayload";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  GetKioskPayload p;
  if (auto st = ReadTexts(*o, kType, {{"id", &p.Id}, {"idOrg", &p.IdGrown}, {"agentId", &p.IdAgent},
                                      {"cardCode", &p.CardCode}});
      !st)
    return st.error();
  if (auto st = ReadBool(*o, kType, "backward", p.MoveBackward); !st) return st.error();
  return p;
}

json::value ToJsonValue(const Tile& t) {
  json::object o{{"id", t.Id}, {"caption", t.Caption}, {"icon", t.Icon}};
  if (t.Disabled) o["disabled"] = true;
  if (t.Selected) o["selected"] = true;
  if (!t.Action.empty()) o["action"] = t.Action;
  if (!t.Confirm.empty()) o["confirm"] = t.Confirm;
  return o;
}

// A tile list that is present but empty is written as [], and only a missing one as null.
json::value ToJsonValue(const GetKioskResult& r) {
  return json::object{{"id", r.Id},
                      {"idPrev", r.IdPrev},
                      {"tiles", ListJson(r.Tiles, [](const Tile& t) { return ToJsonValue(t); })}};
}

global::Expected<OZ> DecodeOZ(std::string_view body) {
  constexpr std::string_view kType = "OZ";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  OZ oz;
  if (auto st = ReadTexts(*o, kType, {{"code", &oz.Code}, {"agentId", &oz.IdAgent}, {"id", &oz.Id}}); !st)
    return st.error();
  // A missing value leaves 0, which the record cannot tell from a 0 that was sent.
  if (auto st = ReadDouble(*o, kType, "value", oz.Value); !st) return st.error();
  return oz;
}

}  // namespace tarvik::models
