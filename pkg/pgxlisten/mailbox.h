#pragma once
// Work that other threads hand to a listener's connection: it runs on the listener's own thread
// between two notifications, so the connection never has two users at once. Work handed over
// while no cycle holds a connection is refused at once (Post answers false).

#include <functional>
#include <mutex>
#include <vector>

struct pg_conn;

namespace tarvik::pgxlisten {

class Mailbox {
public:
  // Runs on the cycle's connection; with nullptr when the cycle ended before it could run.
  using Task = std::function<void(pg_conn*)>;

  Mailbox();
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Queues the task for the current cycle; false (the task dropped) when no cycle runs.
  bool Post(Task task);
  // Whether a cycle holds a connection now.
  bool Open() const;

  // The listener's side: the descriptor its wait watches, the cycle's start and end, and the
  // queued tasks run on its connection.
  int Fd() const { return fd_; }
  void Attach();
  void Detach();  // queued tasks run with nullptr
  void RunQueued(pg_conn* conn);

private:
  std::vector<Task> take();

  const int fd_;
  mutable std::mutex mu_;
  bool open_ = false;
  std::vector<Task> queued_;
};

}  // namespace tarvik::pgxlisten
