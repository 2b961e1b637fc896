/*
 * Opens a loopback connection, sends the head while the socket still blocks, then turns it
 * non-blocking and runs one poll loop that both reads and writes. Reading during the upload lets
 * an early answer be seen and keeps both ends from waiting on full buffers. A failed connection
 * returns the default result, with status 0.
 */
#include "tests/pkg/httpserver/flood_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarvik::httpserver::testing {

int FloodResult::Status() const {
  // Each step passes the nine characters of "HTTP/1.1 ", so a 100 followed by a 401 gives 401.
  for (size_t at = 0; (at = answer.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    const int status = std::atoi(answer.c_str() + at + 9);
    if (status >= 200) return status;
  }
  return 0;
}

FloodResult Flood(uint16_t port, const std::string& head, uint64_t bodyBytes, int timeoutMs) {
  FloodResult r;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return r;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return r;
  }
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::vector<char> block(64 * 1024, 'b');
  std::vector<char> in(64 * 1024);
  bool sending = bodyBytes > 0;
  for (;;) {
    // POLLOUT is asked for only while body is left: an idle socket is nearly always writable, so
    // poll would return at once and the time-out would never pass.
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
      if (n > 0) {
        r.answer.append(in.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        r.closed = true;
        break;
      }
    }
    if (sending && (p.revents & POLLOUT)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), bodyBytes - r.sent));
      const ssize_t n = ::send(fd, block.data(), want, MSG_NOSIGNAL);
      // A failed send ends the sending but not the loop, so an answer already on its way is still
      // read.
      if (n > 0) r.sent += static_cast<uint64_t>(n);
      else if (errno != EAGAIN && errno != EINTR) sending = false;
      if (r.sent == bodyBytes) sending = false;
    }
  }
  ::close(fd);
  return r;
}

}  // namespace tarvik::httpserver::testing
