#pragma once
// Calls that can only block (libcurl transfers, child processes, SMTP dialogues, large file
// writes, PQcancel) run through RunBlocking: on a request coroutine the call goes to the small
// bounded pool of blocking threads and the coroutine is suspended until it returns, so no worker
// thread is held; outside a coroutine (jobs, listeners, the command line) it runs in place.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "pkg/fiber/fiber.h"

namespace tarvik::fiber {

// Threads of the blocking pool, made as work arrives: enough for the slow transfers a server
// runs at once; further calls queue while their coroutines stay suspended.
inline constexpr unsigned kBlockingThreads = 16;

namespace detail {
// Runs call(arg) on a blocking thread; the calling coroutine is suspended until it has returned.
void Offload(void (*call)(void*), void* arg);
}  // namespace detail

// Queues fn on the blocking pool and returns at once (fire and forget), from any thread.
void PostBlocking(std::function<void()> fn);

// Runs fn as described above and returns its result; an exception fn throws reaches the caller.
template <class F>
auto RunBlocking(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (!InFiber()) return std::invoke(fn);
  struct Call {
    F& fn;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    static void Run(void* p) {
      auto* self = static_cast<Call*>(p);
      try {
        if constexpr (std::is_void_v<R>)
          std::invoke(self->fn);
        else
          self->result.emplace(std::invoke(self->fn));
      } catch (...) {
        self->error = std::current_exception();
      }
    }
  } call{fn, nullptr};
  detail::Offload(&Call::Run, &call);
  if (call.error) std::rethrow_exception(call.error);
  if constexpr (!std::is_void_v<R>) return std::move(*call.result);
}

}  // namespace tarvik::fiber
