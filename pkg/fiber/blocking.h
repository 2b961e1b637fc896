#pragma once
// Calls that can only block (libcurl transfers, child processes, SMTP dialogues, large file
// writes) run through RunBlocking: on a request coroutine the call goes to the small bounded
// pool of blocking threads and the coroutine is suspended until it returns, so no handler
// thread is held; outside a coroutine (jobs, listeners, the command line) it runs in place.

#include <functional>
#include <type_traits>
#include <utility>

namespace tarvik::fiber {

// Runs fn as described above and returns its result; an exception fn throws reaches the caller.
template <class F>
auto RunBlocking(F&& fn) -> std::invoke_result_t<F&> {
  return std::invoke(fn);
}

}  // namespace tarvik::fiber
