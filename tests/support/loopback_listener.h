#pragma once
// A listening TCP socket on 127.0.0.1 and a free port, for the small HTTP fakes of the tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarvik::testing {

// The listening socket; port receives the port the system chose.
inline int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace tarvik::testing
