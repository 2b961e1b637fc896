#include "internal/server/middleware/time_limit.h"

#include <exception>
#include <optional>

#include "internal/server/response/response.h"
#include "pkg/fiber/fiber.h"
#include "pkg/fiber/wait.h"
#include "pkg/httpserver/context.h"

namespace tarvik::middleware {
namespace {

// The rest of the chain, run on a coroutine of its own with its own copy of the context: its
// answer is buffered there, so an answer that comes after the limit never reaches the client.
struct Run {
  std::optional<httpserver::Context> ctx;
  std::exception_ptr error;
  fiber::Parker done;
};

}  // namespace

httpserver::Handler TimeLimit(std::chrono::milliseconds limit, std::string_view message) {
  std::string text(message);
  return httpserver::Named("TimeLimit", [limit, text](httpserver::Context& c) {
    auto run = std::make_shared<Run>();
    run->ctx.emplace(c);
    fiber::Spawn([run] {
      try {
        run->ctx->Next();
      } catch (...) {
        run->error = std::current_exception();
      }
      run->done.Unpark();
    });
    const bool finished = run->done.Park(fiber::Clock::now() + limit) == fiber::WaitResult::Ready;
    // The rest of the chain has run (or runs) in the copy; it must not run here again.
    c.Abort();
    if (!finished) {
      response::Error(c, text);
      return;
    }
    if (run->error) std::rethrow_exception(run->error);  // the engine's recovery answers it
    c.AnswerState() = std::move(run->ctx->AnswerState());
    for (const auto& e : run->ctx->Errors()) c.RecordError(e);
  });
}

}  // namespace tarvik::middleware
