#pragma once
// The worker threads of the server: each runs an io_context of its own, serving its sockets and
// the coroutines of the requests that arrived on them. Their number defaults to the CPUs the
// process may run on (its affinity mask, so a pinned server makes no more threads than it has
// CPUs), and no thread is made per request.

#include <memory>

namespace boost::asio {
class io_context;
}

namespace tarvik::fiber {

// CPUs in the calling process's affinity mask (at least 1).
unsigned UsableCpus();

class Workers {
public:
  // count 0: UsableCpus().
  explicit Workers(unsigned count = 0);
  ~Workers();  // Stop
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  unsigned Count() const;
  boost::asio::io_context& At(unsigned i);
  // The workers in turn, for spreading new connections.
  boost::asio::io_context& Next();
  // Starts the threads; returns at once.
  void Start();
  // Stops every io_context (pending work is abandoned) and joins the threads.
  void Stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::fiber
