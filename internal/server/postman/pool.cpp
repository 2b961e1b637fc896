/*
 * Packs one mail into a task that sends it, logs a failure, reports the outcome through the
 * callback and then keeps its worker waiting for the configured spacing. The send options are
 * copied from the program's pool when the task is made, not when it runs.
 */
#include "internal/server/postman/pool.h"

#include <condition_variable>
#include <mutex>

#include "internal/server/common/program.h"

namespace tarvik::postman {
namespace {

// Waits the spacing when the task ends, however it ends.
class SpacingGuard {
public:
  explicit SpacingGuard(const SendOptions& o) : options_(o) {}
  ~SpacingGuard() {
    if (options_.spacing <= std::chrono::milliseconds::zero() || options_.stop.stop_requested()) return;
    if (options_.sleep) {
      options_.sleep(options_.spacing);
    } else {
      // Cut short when the sends are cancelled.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate stays false, so a spurious wake-up does not end the wait; only the elapsed
      // time or a stop request does.
      cv.wait_for(lock, options_.stop, options_.spacing, [] { return false; });
    }
  }
  SpacingGuard(const SpacingGuard&) = delete;
  SpacingGuard& operator=(const SpacingGuard&) = delete;

private:
  const SendOptions& options_;
};

}  // namespace

std::unique_ptr<Pool> NewPool(int64_t maxWorkers, int64_t capacity, SendOptions options) {
  return std::make_unique<Pool>(maxWorkers, capacity, std::move(options));
}

std::function<void()> MailTask(const common::IProgram& program, std::string databaseId, SMTPSettings settings,
                               MailData mail, AfterSend after) {
  SendOptions options;
  // Without a pool the default options stay, with no stop token from a pool.
  if (const Pool* pool = program.MailPool()) {
    options = pool->options;
    options.stop = pool->SendStop();
  }
  // The program is held by reference and must outlive the task; everything else is owned by it.
  return [&program, databaseId = std::move(databaseId), settings = std::move(settings), mail = std::move(mail),
          after = std::move(after), options = std::move(options)] {
    const logging::EntryBuilder entry = program.StructuredLogger().With("category", "postman").With("id", mail.Id);
    // Destroyed when the task returns, so the spacing follows the callback and does not delay the
    // report.
    SpacingGuard spacing(options);
    std::optional<global::Error> failure;
    if (auto st = Send(databaseId, entry, program.Config(), settings, mail, options); !st) {
      failure = st.error();
      entry.Error(failure->Message());
    }
    if (after) after(entry, failure);
  };
}

}  // namespace tarvik::postman
