#pragma once
// What belongs to one piece of work (a request with everything it runs) rather than to a thread
// or a coroutine: values made on first use and dropped with the work. The coroutine that enters
// a work (WorkScope) and every coroutine started from it carry it, as they carry StartedAt; the
// work ends when the last of them has ended and its owner has dropped it. A work's coroutines
// share one worker thread (fiber.h), so its values need no lock; code running on a blocking
// thread (PostBlocking) sees no work.

#include <map>
#include <memory>
#include <typeindex>

namespace tarvik::fiber {

class Work {
public:
  // The value of type T of this work, made on first use.
  template <class T>
  T& Local() {
    auto& slot = locals_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

private:
  std::map<std::type_index, std::shared_ptr<void>> locals_;
};

// The work of the calling coroutine (outside a coroutine: of the calling thread); null outside
// any work.
Work* CurrentWork();
std::shared_ptr<Work> CurrentWorkShared();

// Runs the calling coroutine (or thread) as part of work until the scope ends; the work it was
// part of before comes back then.
class WorkScope {
public:
  explicit WorkScope(std::shared_ptr<Work> work);
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;

private:
  std::shared_ptr<Work> previous_;
};

}  // namespace tarvik::fiber
