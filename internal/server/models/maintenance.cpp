#include "internal/server/models/maintenance.h"

#include "internal/server/models/json_read.h"

namespace tarvik::models {

global::Expected<SetMaintenanceModePayload> DecodeSetMaintenanceModePayload(std::string_view body) {
  constexpr std::string_view kType = "SetMaintenanceModePayload";
  auto obj = BodyObject(body, kType);
  if (!obj) return obj.error();
  MemberReader read(*obj, kType);
  SetMaintenanceModePayload p;
  for (auto st : {read.Text("msg", p.Message), read.Time("start", p.StartTime), read.Time("finish", p.FinishTime),
                  read.Bool("must_notify", p.NotifyUsers), read.Text("notify_msg", p.NotifyMessage)}) {
    if (!st) return st.error();
  }
  return p;
}

}  // namespace tarvik::models
