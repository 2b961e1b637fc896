/*
 * A blocking-socket client that buffers what it receives. Fill moves bytes from the socket into
 * in_, and Read cuts one answer off the front, leaving the rest for the next call, which is what
 * makes pipelined answers readable. SeesClose adds to the same buffer, so bytes that arrive while
 * it waits are not lost. One deadline covers a whole Read, however many receives it takes.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tarvik::httpserver::testing {

Connection::Connection(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, which ok() reports.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor makes a second Close harmless, such as the destructor's after an
  // explicit one.
  fd_ = -1;
}

void Connection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

uint16_t Connection::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

bool Connection::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so less than a millisecond left counts as expired.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Connection::SeesClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly end of stream; an error such as a reset counts as closed too.
    if (n <= 0) return true;
    in_.append(buf, static_cast<size_t>(n));
  }
  return false;
}

std::optional<Reply> Connection::Read(std::chrono::milliseconds timeout, bool headOnly) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  Reply r;
  std::string head = in_.substr(0, end);
  in_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 " takes 9 characters, so the code is the three that follow.
  r.status = std::stoi(status_line.substr(9, 3));
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    // The last header has no line end of its own, because the head was cut before the blank line.
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps its last value.
    r.headers[name] = value;
    pos = next + 2;
  }
  if (headOnly) return r;
  if (r.headers.count("transfer-encoding")) {
    while (true) {
      size_t le;
      while ((le = in_.find("\r\n")) == std::string::npos) {
        if (!Fill(deadline)) return std::nullopt;
      }
      size_t size = std::stoul(in_.substr(0, le), nullptr, 16);
      // Size line, data and both line ends must be in the buffer. For "5\r\nhello\r\n" that is 1 +
      // 2 + 5 + 2 = 10 bytes.
      while (in_.size() < le + 2 + size + 2) {
        if (!Fill(deadline)) return std::nullopt;
      }
      r.body += in_.substr(le + 2, size);
      in_.erase(0, le + 2 + size + 2);
      // The zero chunk is removed with its closing line end first, so the buffer starts at the
      // next answer.
      if (size == 0) break;
    }
    return r;
  }
  // No length means an empty body, as with a 204.
  size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
  while (in_.size() < length) {
    if (!Fill(deadline)) return std::nullopt;
  }
  r.body = in_.substr(0, length);
  in_.erase(0, length);
  return r;
}

// Extra headers must each end in \r\n, since the line end added here closes the head.
std::string Get(const std::string& path, const std::string& extra_headers) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

}  // namespace tarvik::httpserver::testing
