#pragma once
// The log hook that posts entries to a Telegram chat through the Bot API (sendMessage, HTML),
// during the logging call or in a task of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "gopkg/telegramhook/http_client.h"
#include "pkg/logging/logging.h"

namespace tarvik::telegramhook {

class TelegramHook;
using Option = std::function<void(TelegramHook&)>;

// Above zero: the overall time-out of one Bot API request.
Option WithTimeout(std::chrono::milliseconds timeout);
Option WithLevel(logging::Level level);

class TelegramHook : public logging::Hook, public std::enable_shared_from_this<TelegramHook> {
public:
  std::vector<logging::Level> Levels() const override;
  global::Status Fire(const logging::Entry& entry) override;

  // The message text of an entry (HTML; the message and app name go out unescaped).
  std::string MessageText(const logging::Entry& entry) const;
  // Sends one text with sendMessage.
  global::Status Send(const std::string& text) const;

  std::string AppName() const;
  void SetAppName(std::string v);
  std::string AuthToken() const;
  void SetAuthToken(std::string v);
  std::string ChatId() const;
  void SetChatId(std::string v);
  std::string ThreadId() const;
  void SetThreadId(std::string v);
  logging::Level Level() const;
  void SetLevel(logging::Level v);
  bool Sync() const;
  void SetSync(bool v);
  // The Bot API base built from the current token: <server>/bot<token>.
  std::string ApiEndpoint() const;

  HttpClient& Client() { return client_; }

private:
  friend global::Expected<std::shared_ptr<TelegramHook>> NewTelegramHookWithClient(
      std::string, std::string, std::string, std::string, HttpClient, std::vector<Option>);
  explicit TelegramHook(HttpClient client) : client_(std::move(client)) {}
  global::Status VerifyToken() const;

  HttpClient client_;
  mutable std::shared_mutex mutex_;
  std::string appName_, authToken_, chatId_, threadId_;
  logging::Level level_ = logging::Level::Error;
  bool sync_ = false;
};

// Verifies the token with getMe; its failure is returned instead of a hook.
global::Expected<std::shared_ptr<TelegramHook>> NewTelegramHookWithClient(std::string appName, std::string authToken,
                                                                          std::string chatId, std::string threadId,
                                                                          HttpClient client,
                                                                          std::vector<Option> options = {});
global::Expected<std::shared_ptr<TelegramHook>> NewTelegramHook(std::string appName, std::string authToken,
                                                                std::string chatId, std::string threadId,
                                                                std::vector<Option> options = {});

}  // namespace tarvik::telegramhook
