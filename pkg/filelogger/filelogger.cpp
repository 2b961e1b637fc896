/*
 * Turns log settings into loggers and a plain file writer, with the same rotation options for
 * both. NewErrorLogger adds an optional Telegram hook and hands over to NewLogger, which attaches
 * the file hook configured by HookConfig; Writer passes raw bytes on without a logger.
 */
#include "pkg/filelogger/filelogger.h"

namespace tarvik::filelogger {
namespace {

rotatehook::WriterOptions WriterOptionsOf(const settings::LogFileOptions& o) {
  return {o.Path, o.MaxSize, o.MaxAge, o.MaxBackups, o.LocalTime, o.Compress, 0644, {}};
}

}  // namespace

rotatehook::Config HookConfig(const settings::LogFileOptions& o, logging::Level level) {
  return {o.Path, o.MaxSize, o.MaxAge, o.MaxBackups, o.LocalTime, o.Compress, 0644, logging::Formatter(false),
          level, o.Enabled};
}

std::shared_ptr<logging::Logger> NewLogger(bool toStdout, const settings::LogFileOptions& options, logging::Level level,
                                           std::shared_ptr<telegramhook::TelegramHook> telegram) {
  auto logger = std::make_shared<logging::Logger>(toStdout);
  logger->SetLevel(level);
  // Attached even when the file is disabled; the Enabled flag travels in the hook's config.
  logger->AddHook(std::make_shared<rotatehook::RotateHook>(HookConfig(options, level)));
  if (telegram) logger->AddHook(std::move(telegram));
  return logger;
}

std::shared_ptr<logging::Logger> NewErrorLogger(const settings::Options& options, const logging::Logger& main,
                                                const telegramhook::HttpClient& client) {
  std::shared_ptr<telegramhook::TelegramHook> telegram;
  if (options.Telegram.Enabled) {
    auto hook = telegramhook::NewTelegramHookWithClient(
        "Tarvik ERP", options.Telegram.Token, options.Telegram.ChatId, options.Telegram.ThreadId, client,
        {telegramhook::WithTimeout(std::chrono::seconds(30)), telegramhook::WithLevel(logging::Level::Error)});
    // A hook that cannot be made is reported through main, and the error logger is still built,
    // without Telegram.
    if (hook) telegram = *hook;
    else main.Error(hook.error().Message());
  }
  return NewLogger(true, options.HTTP.ErrorLog, logging::Level::Error, std::move(telegram));
}

// The inner writer is built from the options even when disabled; Write is what checks the flag.
Writer::Writer(const settings::LogFileOptions& options) : enabled_(options.Enabled), writer_(WriterOptionsOf(options)) {}

void Writer::Write(std::string_view bytes) {
  if (enabled_) (void)writer_.Write(bytes);  // a log line that cannot be written is dropped
}

}  // namespace tarvik::filelogger
