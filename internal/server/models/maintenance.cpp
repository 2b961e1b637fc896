/*
 * Decodes the maintenance switch's body by running a fixed list of member reads into one record.
 */
#include "internal/server/models/maintenance.h"

#include "internal/server/models/json_decode.h"

namespace tarvik::models {

global::Expected<SetMaintenanceModePayload> DecodeSetMaintenanceModePayload(std::string_view body) {
  constexpr std::string_view kType = "SetMaintenanceModePayload";
  auto o = ParseObject(body, kType);
  if (!o) return o.error();
  SetMaintenanceModePayload p;
  // The braced list runs its reads in order before the loop starts, so a failure does not stop
  // later reads; the loop returns the first failure.
  for (auto st : {ReadText(*o, kType, "msg", p.Message), ReadTime(*o, kType, "start", p.StartTime),
                  ReadTime(*o, kType, "finish", p.FinishTime), ReadBool(*o, kType, "must_notify", p.NotifyUsers),
                  ReadText(*o, kType, "notify_msg", p.NotifyMessage)}) {
    if (!st) return st.error();
  }
  return p;
}

}  // namespace tarvik::models
