/*
 * Wires the program's logger, object storage, key and arguments into a self-update manager and
 * runs one check without asking questions.
 */
#include <cstdio>
#include <string>

#include "cmd/updater/commands/commands.h"
#include "pkg/selfupdate/selfupdate.h"

namespace tarvik::commands {
namespace {

std::string Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  // A blank message ends here; substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  // For " ab\n" first is 1 and the last kept index is 2, so 2 - 1 + 1 = 2 characters remain.
  return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

global::Status SelfupdateCmd::Run(updater::Program& program) const {
  const logging::Logger& log = program.Logger();
  selfupdate::Config config;
  config.onError = [&log](const std::string& m) { log.Error(Trimmed(m)); };
  config.onInfo = [&log](const std::string& m) { log.Info(Trimmed(m)); };
  config.onDebug = [&log](const std::string& m) { log.Debug(Trimmed(m)); };
  config.source = {&program.S3Client(), program.Bucket(), selfupdate::ExecutableKey()};
  config.publicKey = program.PublicKey();
  // The same text again would change nothing on the screen.
  config.progress = [last = std::string()](double fraction) mutable {
    char text[64];
    // The trailing \r sends the cursor back to the line start, so the next percentage overwrites
    // this one; a fraction of 0.5 prints as 50.0%.
    std::snprintf(text, sizeof text, "Прогресс загрузки: %.1f%%\r", fraction * 100);
    if (last == text) return;
    last = text;
    std::fputs(text, stdout);
    // Without a newline a line-buffered stdout would hold the text back.
    std::fflush(stdout);
  };
  // Both confirmations answer yes, so the command can run unattended.
  config.upgradeConfirm = [] { return true; };
  config.restartConfirm = [] { return true; };
  config.args = program.Context().args;
  config.transfer = program.Options().transfer;

  auto manager = selfupdate::Manager::New(std::move(config));
  if (!manager) return global::Error("возникла ошибка при настройке менеджера обновлений: " + manager.error().Message());
  if (auto st = manager->CheckNow(); !st) {
    // The cause is passed along as well as its text, so callers can still walk the error chain.
    return global::Error("возникла ошибка при проверке обновления: " + st.error().Message(), st.error());
  }
  return {};
}

}  // namespace tarvik::commands
