#pragma once
// The kiosk's records: a tile's configuration, the request of a level or an execution, the
// answer of a level with its tiles, and the request of the operation-task routes.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// The configuration of a tile (JSON of parameter_kiosk.config). "edit" and "view" are read by
// the condition checks from the stored value itself.
struct KioskParamConfig {
  std::string Action;          // "action": what the client does; ":idGrown" is replaced
  std::string Icon;            // "icon"
  bool Disabled = false;       // "disabled": read, without effect
  bool Selected = false;       // "selected"
  std::string Proc;            // "proc": SQL run when the tile is entered
  std::string DynamicFilling;  // "dynamicFilling": title of the named text whose rows stand in
};

// A NULL (empty) or undecodable configuration is an empty one.
KioskParamConfig DecodeKioskParamConfig(std::string_view text);

// The body of POST "/kiosk" and "/kiosk/execute".
struct GetKioskPayload {
  std::string Id;             // "id": the tile entered, empty for the root level
  std::string IdGrown;        // "idOrg": the organisation chosen for the card
  std::string IdAgent;        // "agentId": the kiosk's agent key
  std::string CardCode;       // "cardCode": the operator's card
  bool MoveBackward = false;  // "backward": the client moves back up
  std::string UserId;         // never from the body: the caller's id
};

// A JSON object (or null); "backward" a bool, the others texts.
global::Expected<GetKioskPayload> DecodeGetKioskPayload(std::string_view body);

// One tile of a level: "id", "caption", "icon" always written; the rest left out when empty.
struct Tile {
  std::string Id;
  std::string Caption;
  std::string Icon;
  bool Disabled = false;
  bool Selected = false;
  std::string Action;
  std::string Confirm;
};

struct GetKioskResult {
  std::string Id;      // "id": the requested id
  std::string IdPrev;  // "idPrev": the parent of the requested tile
  std::optional<std::vector<Tile>> Tiles;  // "tiles": null when the level has none
};

boost::json::value ToJsonValue(const Tile& t);
boost::json::value ToJsonValue(const GetKioskResult& r);

// The body of the operation-task routes.
struct OZ {
  std::string Code;     // "code": the task's code (find)
  std::string IdAgent;  // "agentId"
  double Value = 0;     // "value": the fact to record (perform)
  std::string Id;       // "id": the task's object id (perform)
};

// A JSON object (or null); "value" a number, the others texts.
global::Expected<OZ> DecodeOZ(std::string_view body);

}  // namespace tarvik::models
