/*
 * Supplies the transaction and journal steps of the credential handlers. Begin and commit answer
 * their own failure with the database's error attached and return false, so a caller only has to
 * return. StartEntry leaves the subject and the outcome for the handler to fill in.
 */
#include "internal/server/api/v2/auth/credentials_steps.h"

namespace tarvik::api::auth::credentials {
namespace {

constexpr std::string_view kBeginFailed = "Возникла ошибка при начале транзакции";
constexpr std::string_view kCommitFailed = "Возникла ошибка при фиксации транзакции";

}  // namespace

bool BeginOrAnswer(httpserver::Context& c, dbpg::Conn& conn) {
  if (auto st = conn.BeginTrans(); !st) {
    response::Error(c, kBeginFailed, {response::WithErrors({st.error()})});
    return false;
  }
  return true;
}

// False means the client already has its answer, so the caller must not send a second one.
bool CommitOrAnswer(httpserver::Context& c, dbpg::Conn& conn) {
  if (auto st = conn.CommitTrans(); !st) {
    response::Error(c, kCommitFailed, {response::WithErrors({st.error()})});
    return false;
  }
  return true;
}

journal::ActivityEntry StartEntry(const models::ClientInfo& info, std::string_view action) {
  journal::ActivityEntry e;
  e.Action = std::string(action);
  e.IP = info.IP;
  e.Device = models::DeviceDescription(info);
  return e;
}

}  // namespace tarvik::api::auth::credentials
