#pragma once
// The log files of the HTTP layer: a logger for standard output plus an optional rotating file
// and Telegram chat (the error log), and a raw rotating writer (the access log).

#include <memory>
#include <string_view>

#include "gopkg/rotatehook/rotatehook.h"
#include "gopkg/telegramhook/telegramhook.h"
#include "pkg/logging/logging.h"
#include "pkg/settings/model.h"

namespace tarvik::filelogger {

// The rotating-hook settings of one log-file option record (file mode 0644, no colours).
rotatehook::Config HookConfig(const settings::LogFileOptions& options, logging::Level level);

// A logger at level: standard output when toStdout, the file of options (writing only while
// options.Enabled), and the Telegram hook when one is given.
std::shared_ptr<logging::Logger> NewLogger(bool toStdout, const settings::LogFileOptions& options, logging::Level level,
                                           std::shared_ptr<telegramhook::TelegramHook> telegram = nullptr);

// The HTTP error log: standard output and "http.errorLog" at level error, plus the Telegram
// chat when "telegram.enabled" and the bot token passes verification; a failed verification is
// logged through main and the log goes on without the chat.
std::shared_ptr<logging::Logger> NewErrorLogger(const settings::Options& options, const logging::Logger& main,
                                                const telegramhook::HttpClient& client = telegramhook::HttpClient());

// Raw lines into a rotating file; writes nothing when the options are disabled.
class Writer {
public:
  explicit Writer(const settings::LogFileOptions& options);
  void Write(std::string_view bytes);
  bool Enabled() const { return enabled_; }

private:
  bool enabled_;
  rotatehook::RotatingWriter writer_;
};

}  // namespace tarvik::filelogger
