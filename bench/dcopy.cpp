// dcopy SOURCE TARGET [TARGET...]
//
// Copies SOURCE to each TARGET in turn and makes each copy durable before the
// next begins: the file is read and written (by sendfile on Linux, which
// spares the copy through user memory as cp's in-kernel copy does; by read
// and write in 1 MiB pieces where the system cannot), then the copy is
// fsynced, then the directory that holds it. Never a reflink, which the
// in-kernel copy_file_range may make on some file systems: every byte is
// really written. That
// is the least a run that writes a file of the database's size must do, so
// the benchmark sets the program beside it; two targets are the floor of a
// run that must make two such files durable.
//
// A TARGET is created or truncated, with mode 0644. Exits 0, or 1 with a
// message naming the file and the reason on the first failure, 2 on a usage
// error. POSIX only, like the benchmark.
#include <fcntl.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quivant {
namespace {

bool fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "dcopy: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  return false;
}

std::string directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open", directory);
  const bool synced = ::fsync(fd) == 0;
  if (!synced) fail("cannot sync", directory);
  ::close(fd);
  return synced;
}

// Copies what is left of in to out inside the kernel, a page-cache copy of
// every byte. Returns 1 when done, 0 when the system cannot copy so between
// these files before the first byte (the caller then reads and writes), -1
// on a failure (errno set).
int copy_in_kernel([[maybe_unused]] int in, [[maybe_unused]] int out) {
#ifdef __linux__
  bool copied = false;
  for (;;) {
    const ssize_t n = ::sendfile(out, in, nullptr, std::size_t{1} << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (!copied && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) return 0;
      return -1;
    }
    if (n == 0) return 1;
    copied = true;
  }
#else
  return 0;
#endif
}

bool durable_copy(const std::string& source, const std::string& target, std::vector<char>& buffer) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("cannot open", source);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return fail("cannot create", target);
  }
  const int in_kernel = copy_in_kernel(in, out);
  bool ok = in_kernel >= 0;
  if (!ok) fail("cannot copy to", target);
  while (in_kernel == 0) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = fail("cannot read", source);
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) {
      ok = fail("cannot write", target);
      break;
    }
  }
  if (ok && ::fsync(out) != 0) ok = fail("cannot sync", target);
  if (::close(out) != 0 && ok) ok = fail("cannot close", target);
  ::close(in);
  return ok && sync_directory(directory_of(target));
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s source target [target...]\n", argv[0]);
    return 2;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (int i = 2; i < argc; ++i) {
    if (!durable_copy(argv[1], argv[i], buffer)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quivant

int main(int argc, char** argv) { return quivant::run(argc, argv); }
