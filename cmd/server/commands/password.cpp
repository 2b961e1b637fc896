#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/server/commands/commands.h"

namespace tarvik::commands {

global::Expected<std::string> ReadPassword(std::istream& in, std::ostream& out, std::string_view prompt) {
  const int fd = STDIN_FILENO;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return global::Error(std::strerror(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  // Echo goes off before the prompt shows, so nothing typed after it is echoed; TCSANOW, not
  // TCSAFLUSH, so a line typed ahead is kept rather than thrown away to leave the prompt waiting.
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return global::Error(std::strerror(errno));
  out << prompt << std::flush;
  std::string line;
  bool ok = bool(std::getline(in, line));
  ::tcsetattr(fd, TCSANOW, &saved);
  out << "\n";
  if (!ok) return global::Error("EOF");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tarvik::commands
