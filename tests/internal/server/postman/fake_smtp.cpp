/*
 * Runs a scripted TCP peer on the loopback address. The constructor opens the listener and starts
 * a thread that accepts a connection, hands a session to the script and closes the socket before
 * accepting the next. The session cuts the input at CRLF and passes each complete line to a
 * callback that stores it under the mutex, so a test may read the lines while the thread runs.
 */
#include "tests/internal/server/postman/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvik::testing {
namespace {

// Binds to port 0, so the system picks a free port, and getsockname then reports which one it was.
int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

void FakeSmtpSession::Send(const std::string& raw) {
  size_t sent = 0;
  while (sent < raw.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process.
    ssize_t n = ::send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Bytes after the first CRLF stay in in_ for the next call. An unfinished line is neither returned
// nor recorded when the client closes.
std::optional<std::string> FakeSmtpSession::ReadLine() {
  for (;;) {
    size_t end = in_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = in_.substr(0, end);
      in_.erase(0, end + 2);
      record_(line);
      return line;
    }
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in_.append(buf, static_cast<size_t>(n));
  }
}

void FakeSmtpSession::Drain() {
  while (ReadLine()) {
  }
}

FakeSmtp::FakeSmtp(Script script) : script_(std::move(script)) {
  listen_fd_ = Listen(port_);
  thread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;  // the listening socket was shut down
      ++connections_;
      FakeSmtpSession session(fd, [this](std::string line) {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(line));
      });
      script_(session);
      ::close(fd);
    }
  });
}

FakeSmtp::~FakeSmtp() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above wakes the blocked accept, so join can return; a script still running is
  // waited for first.
  thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> FakeSmtp::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

int ClosedPort() {
  int port = 0;
  int fd = Listen(port);
  ::close(fd);
  return port;
}

}  // namespace tarvik::testing
