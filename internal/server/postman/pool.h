#pragma once
// The process-wide mail pool and the mail task its producers submit: the mail sent with the
// pool's send options, a failure logged, an optional step after the sending, then the spacing.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/server/postman/records.h"
#include "internal/server/postman/send.h"
#include "pkg/workerpool/workerpool.h"

namespace tarvik::common {
class IProgram;
}

namespace tarvik::postman {

// The workers are threads of their own, so a blocking SMTP dialogue never holds a request thread.
class Pool : public workerpool::Pool {
public:
  Pool(int64_t maxWorkers, int64_t capacity, SendOptions sendOptions = {})
      : workerpool::Pool(maxWorkers, capacity), options(std::move(sendOptions)) {}

  // What every mail task of this pool sends with; set before tasks are submitted.
  SendOptions options;

  // At the stop, once the drain has lasted its limit: the sends under way are cut off and the
  // mails still queued fail at once, each recorded as a failed send; no task waits its spacing.
  void CancelSends() { cancel_.request_stop(); }
  std::stop_token SendStop() const { return cancel_.get_token(); }

private:
  std::stop_source cancel_;
};

// maxWorkers below 1 gives one worker, a negative capacity 0 (see workerpool::Pool).
std::unique_ptr<Pool> NewPool(int64_t maxWorkers, int64_t capacity, SendOptions options = {});

// Runs after Send on the task's log entry, given Send's error (none: sent).
using AfterSend = std::function<void(const logging::EntryBuilder& entry, const std::optional<global::Error>& error)>;

// The task for one mail: a log entry with "category" "postman" and "id" the mail's id; Send with
// the options of the program's mail pool; its error logged at level error; after, when given;
// then the pool's spacing, also when something failed or threw. The task owns its copies.
std::function<void()> MailTask(const common::IProgram& program, std::string databaseId, SMTPSettings settings,
                               MailData mail, AfterSend after = {});

}  // namespace tarvik::postman
