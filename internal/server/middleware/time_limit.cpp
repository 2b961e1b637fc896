#include "internal/server/middleware/time_limit.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::middleware {
namespace {

struct Run {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<httpserver::Context> ctx;
  std::exception_ptr error;
};

}  // namespace

httpserver::Handler TimeLimit(std::chrono::milliseconds limit, std::string_view message) {
  std::string text(message);
  return httpserver::Named("TimeLimit", [limit, text](httpserver::Context& c) {
    auto run = std::make_shared<Run>();
    run->ctx.emplace(c);  // the handler's own copy: its answer is buffered there
    std::thread([run] {
      std::exception_ptr error;
      try {
        run->ctx->Next();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(run->mu);
      run->error = error;
      run->done = true;
      run->cv.notify_all();
    }).detach();

    std::unique_lock lock(run->mu);
    bool finished = run->cv.wait_for(lock, limit, [&] { return run->done; });
    // The rest of the chain has run (or runs) in the copy; it must not run here again.
    c.Abort();
    if (!finished) {
      lock.unlock();
      response::Error(c, text);
      return;
    }
    if (run->error) std::rethrow_exception(run->error);  // the engine's recovery answers it
    c.AnswerState() = std::move(run->ctx->AnswerState());
    for (const auto& e : run->ctx->Errors()) c.RecordError(e);
  });
}

}  // namespace tarvik::middleware
