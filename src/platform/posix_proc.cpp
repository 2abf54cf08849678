/*
 * Reads a whole file by appending chunks until read returns 0, because /proc files commonly report
 * a size of 0.
 */
#include "platform/posix_proc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quivant {

std::optional<std::string> whole_text(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, which must still name the read's failure for the caller.
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace quivant
