#pragma once
// Stackful coroutines for request handlers. Every worker thread runs one io_context; a coroutine
// starts on the thread that launches it and always resumes there, so thread-local state stays its
// own and no lock guards what one worker's coroutines share. A coroutine that waits (for a socket,
// a pool connection, a blocking call) suspends and frees its thread for the others; outside a
// coroutine (jobs, listeners, the command line) the same waits block the calling thread.

#include <chrono>
#include <cstddef>
#include <functional>

namespace boost::asio {
class io_context;
}

namespace tarvik::fiber {

// Usable stack of one coroutine, with a guard page below it: an overflow faults at once instead of
// writing over a neighbour. 128 KiB holds the deepest handler with room to spare (measured: a
// login with its RS256 signatures, the session list and a code check touch at most 21.5 KiB);
// the sanitised build's frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackSize = 1024 * 1024;
#else
inline constexpr size_t kStackSize = 128 * 1024;
#endif

// Binds the calling thread to the io_context it runs, so coroutines can start on it; undone when
// the scope ends.
class WorkerScope {
public:
  explicit WorkerScope(boost::asio::io_context& io);
  ~WorkerScope();
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

private:
  boost::asio::io_context* previous_;
};

// The io_context of the calling worker thread; null on other threads.
boost::asio::io_context* CurrentWorker();
// True while running on a coroutine.
bool InFiber();

// What a coroutine runs. Run executes on the coroutine's stack; exceptions must not leave it.
// Finished is called on the worker thread once Run has returned, when Run has suspended at least
// once (a Run that ends before its first suspension is reported by Start instead).
class Task {
public:
  virtual void Run() = 0;
  virtual void Finished() {}

protected:
  ~Task() = default;
};

// Starts task on a new coroutine of the calling worker thread and runs it at once, up to its first
// suspension. Returns true when Run has already returned (Finished is then not called).
bool Start(Task& task);

// Runs fn on a coroutine of its own that nobody waits for: on the calling worker thread, or on a
// new detached thread when the caller is no worker.
void Spawn(std::function<void()> fn);

// When the work of the calling coroutine began: a coroutine started from another one carries on
// its work and keeps its time. Outside a coroutine, now. The connection pools serve the oldest
// work first.
std::chrono::steady_clock::time_point StartedAt();

// Runs fn on the calling worker thread once the running coroutine has given the thread back (it
// suspended or ended); on other threads, at once.
void Later(std::function<void()> fn);

// Live coroutines of the calling worker thread (suspended or running).
size_t LiveCoroutines();

}  // namespace tarvik::fiber
