// Registration of a device agent's workplace; the database decides and words the answer.
#include "internal/server/api/v2/auth/credentials.h"
#include "internal/server/api/v2/auth/credentials_steps.h"
#include "internal/server/models/payloads.h"

namespace tarvik::api::auth {
namespace {

using namespace credentials;

// The three parameters are bound by name, so these names must match the SetParam calls in the
// handler.
constexpr std::string_view kRegister = "select * from prm.register_rm(:agentId, :computerName, :location)";
constexpr std::string_view kRegisterFailed = "Возникла ошибка при регистрации рабочего места";

}  // namespace

httpserver::Handler RegisterWorkplace(common::IProgram& program) {
  const auto& config = program.Config();
  const auto& validator = program.Validate();
  // The handler keeps references to the configuration and the validator, so the objects behind
  // them must outlive it.
  return [&config, &validator](httpserver::Context& c) {
    using P = models::RegisterWorkplacePayload;
    auto payload = BindCleaned<P>(c, validator, {&P::AgentId, &P::ComputerName, &P::Location});
    if (!payload) return;
    auto conn = Connect(c, config);
    if (!conn) return;

    conn->Add(kRegister);
    conn->SetParam("agentId", payload->AgentId);
    conn->SetParam("computerName", payload->ComputerName);
    conn->SetParam("location", payload->Location);
    if (auto st = conn->Exec(dbpg::QueryType::Select); !st) {
      response::ErrorQuery(c, {response::WithMessage(std::string(kRegisterFailed)), response::WithErrors({st.error()})});
      return;
    }
    // A query that succeeds without a row also counts as a failed registration; it gets the same
    // message, but there is no database error to attach.
    if (conn->Count == 0) {
      response::Error(c, kRegisterFailed);
      return;
    }
    // The first column of the first row is the answer, passed to the client as a JSON string.
    response::Default(c, boost::json::value(conn->Vls(1, 1)));
  };
}

}  // namespace tarvik::api::auth
