#include "pkg/fiber/blocking.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "pkg/fiber/wait.h"

namespace tarvik::fiber {
namespace {

// The process's blocking threads: made on demand up to kBlockingThreads, then kept (detached;
// they live as long as the process).
class BlockingPool {
public:
  void Submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < kBlockingThreads) {
      ++threads_;
      std::thread([this] { Work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

private:
  void Work() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        spdlog::error("blocking call failed: {}", e.what());
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

BlockingPool& Pool() {
  static auto* pool = new BlockingPool;  // never destroyed: its threads may outlive main
  return *pool;
}

}  // namespace

void PostBlocking(std::function<void()> fn) { Pool().Submit(std::move(fn)); }

namespace detail {

void Offload(void (*call)(void*), void* arg) {
  Parker done;
  Pool().Submit([call, arg, &done] {
    call(arg);
    done.Unpark();
  });
  // No deadline and no stop: the call works on this coroutine's stack until it returns.
  done.Park();
}

}  // namespace detail
}  // namespace tarvik::fiber
