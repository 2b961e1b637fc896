#pragma once
// Routes for outside programs that do not log in as users: a 1C agent's answer posted by HTTP
// (stored by the submit pool, confirmed at once) and the card events of an access-control system.

#include "internal/server/common/program.h"
#include "pkg/httpserver/handler.h"

namespace tarvik::api::ext {

// POST /ext/submit-data: the agent's key checked ("ВНС проверка ключа"), the answer queued for
// storing, {"confirmedId": id_seq}.
httpserver::Handler SubmitData(common::IProgram& program);

// POST /ext/receive-acs-events/:acsName: the batch of events stored in one transaction, the
// bare {"confirmedLogId": id} of the last one. Clients outside "ext.acsAllowedNetworks" (when
// it lists any) are not authorised.
httpserver::Handler ReceiveAcsEvents(common::IProgram& program);

}  // namespace tarvik::api::ext
