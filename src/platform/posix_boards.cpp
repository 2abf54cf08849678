#include "platform/posix_boards.hpp"
#include "platform/posix_proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quivant {
namespace {

constexpr std::string_view kBoard = "xfbbd";
constexpr std::string_view kDeleted = " (deleted)";

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool same_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_board(const std::string& pid_dir) {
  const auto comm = whole_text(AT_FDCWD, (pid_dir + "/comm").c_str());
  if (comm && trimmed(*comm) == kBoard) return true;
  char target[4096];
  const ssize_t n = ::readlink((pid_dir + "/exe").c_str(), target, sizeof target);
  if (n <= 0) return false;
  std::string_view exe(target, static_cast<std::size_t>(n));
  if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
  const auto slash = exe.rfind('/');
  return exe.substr(slash == std::string_view::npos ? 0 : slash + 1) == kBoard;
}

// What a board's data directory holds as its database, against `database`.
enum class Verdict { other, same, unreadable };

Verdict database_in(const std::string& data_dir, FileId database) {
  struct stat st;
  if (::stat((data_dir + "/wp/wp.sys").c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Verdict::other : Verdict::unreadable;
  const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return id == database ? Verdict::same : Verdict::other;
}

// FBBCONF from a process's environment: nothing when it is not set.
std::optional<std::string> fbbconf_of(const std::string& environ) {
  constexpr std::string_view key = "FBBCONF=";
  std::size_t at = 0;
  while (at < environ.size()) {
    const std::size_t end = std::min(environ.find('\0', at), environ.size());
    const std::string_view entry(environ.data() + at, end - at);
    if (entry.starts_with(key)) return std::string(entry.substr(key.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// Whether the board of `pid_dir` works on `database`.
bool works_on(const std::string& pid_dir, FileId database, const BoardPlaces& places) {
  // Its working directory, as the board reaches it.
  const std::string cwd = pid_dir + "/cwd";
  struct stat st;
  if (::stat(cwd.c_str(), &st) != 0) return errno != ENOENT;  // gone, or not ours to look at
  const Verdict in_cwd = database_in(cwd, database);
  if (in_cwd != Verdict::other) return true;

  // Its paths lead where they lead in its own view of the file system,
  // which another mount namespace may not share: its root is taken for
  // absolute ones, its working directory for relative ones.
  const std::string root = pid_dir + "/root";
  if (::stat(root.c_str(), &st) != 0) return errno != ENOENT;
  const auto reached = [&](const std::string& path) { return (path.starts_with('/') ? root : cwd + "/") + path; };

  const auto environ = whole_text(AT_FDCWD, (pid_dir + "/environ").c_str());
  if (!environ) return true;
  const std::string config = reached(fbbconf_of(*environ).value_or(places.default_config));
  std::vector<std::string> data;
  if (::stat(config.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The data directory's default, as the board takes it.
  } else if (const auto text = whole_text(AT_FDCWD, config.c_str())) {
    data = fbb_data_paths(*text);
  } else if (errno != ENOENT) {
    return true;
  }
  // No configuration, or none that names a data path.
  if (data.empty()) data.push_back(places.default_data);
  for (const std::string& d : data)
    if (database_in(reached(d), database) != Verdict::other) return true;
  return false;
}


}  // namespace

std::vector<std::string> fbb_data_paths(std::string_view config) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < config.size()) {
    const std::size_t end = std::min(config.find('\n', at), config.size());
    const std::string_view line = trimmed(config.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !same_case_blind(trimmed(line.substr(0, equals)), "data")) continue;
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (!value.empty()) out.emplace_back(value);
  }
  return out;
}

std::optional<std::string> running_board(FileId database, const BoardPlaces& places) {
  DIR* proc = ::opendir(places.proc.c_str());
  if (proc == nullptr) return std::nullopt;
  const long self = static_cast<long>(::getpid());
  long lowest = -1;
  while (const dirent* e = ::readdir(proc)) {
    if (!is_process_entry(e->d_name)) continue;
    const long pid = std::strtol(e->d_name, nullptr, 10);
    if (pid == self || (lowest != -1 && pid > lowest)) continue;
    const std::string pid_dir = places.proc + "/" + e->d_name;
    if (is_board(pid_dir) && works_on(pid_dir, database, places)) lowest = pid;
  }
  ::closedir(proc);
  if (lowest == -1) return std::nullopt;
  return "process " + std::to_string(lowest) + " (" + std::string(kBoard) + ")";
}

}  // namespace quivant
