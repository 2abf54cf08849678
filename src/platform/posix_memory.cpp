#include "platform/posix_memory.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace quivant {
namespace {

// cgroup v1 writes "no limit" as the largest page count times the page
// size, just under 2^63; no real limit comes near 2^62.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 62;

// The files of one kind of memory controller. The page cache keys are in
// order of preference: v1's total_ figure covers the cgroup's descendants,
// as its usage does.
struct Controller {
  const char* limit;
  const char* usage;
  const char* inactive[2];
};

constexpr Controller kUnified{"memory.max", "memory.current", {"inactive_file", nullptr}};
constexpr Controller kV1Memory{"memory.limit_in_bytes", "memory.usage_in_bytes", {"total_inactive_file", "inactive_file"}};

// A line of /proc/self/cgroup.
struct CgroupLine {
  std::string hierarchy;
  std::vector<std::string> controllers;
  std::string path;
};

// The fields of a mountinfo line that say which cgroups a mount shows.
struct Mount {
  std::string root;  // the cgroup seen at the mount point
  std::string point;
  std::string fstype;
  std::vector<std::string> options;  // the super options
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) parts.push_back(piece);
  return parts;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A non-negative decimal number making up the whole word.
std::optional<std::int64_t> parse_number(const std::string& word) {
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [at, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc() || at != end || value < 0) return std::nullopt;
  return value;
}

// The first word of a file holding one number.
std::optional<std::int64_t> file_number(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return parse_number(word);
}

// A limit file: nullopt when there is none, or "max", or v1's "no limit".
std::optional<std::int64_t> file_limit(const std::string& path) {
  const auto limit = file_number(path);
  if (!limit || *limit >= kNoLimit) return std::nullopt;
  return limit;
}

// The value of `key` in a file of "key value" lines such as memory.stat.
std::optional<std::int64_t> stat_value(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string name, value;
  while (in >> name >> value)
    if (name == key) return parse_number(value);
  return std::nullopt;
}

// A "Key:  value kB" line of a /proc file, in bytes.
std::optional<std::int64_t> proc_kb(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      std::int64_t kb = 0;
      if (fields >> kb && kb >= 0) return std::min(kb, std::numeric_limits<std::int64_t>::max() / 1024) * 1024;
    }
  }
  return std::nullopt;
}

// Room under a resource limit for a process that uses `used` bytes of it;
// an unknown use counts as none, so that it cannot wipe out the figure.
std::optional<std::int64_t> rlimit_headroom(int resource, std::optional<std::int64_t> used) {
  struct rlimit rl {};
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto limit = static_cast<std::int64_t>(
      std::min<rlim_t>(rl.rlim_cur, static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max())));
  return limit - used.value_or(0);
}

void take_least(std::optional<std::int64_t>& least, std::optional<std::int64_t> bound) {
  if (bound && (!least || *bound < *least)) least = bound;
}

std::vector<CgroupLine> read_self_cgroup(const std::string& path) {
  std::vector<CgroupLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The path comes last and may itself hold colons.
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    lines.push_back({line.substr(0, first), split(line.substr(first + 1, second - first - 1), ','),
                     line.substr(second + 1)});
  }
  return lines;
}

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The cgroup mounts: "id parent dev root point options [optional...] - fstype source super-options".
std::vector<Mount> read_cgroup_mounts(const std::string& path) {
  std::vector<Mount> mounts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string& fstype = dash[1];
    if (fstype != "cgroup" && fstype != "cgroup2") continue;
    mounts.push_back({unescape(fields[3]), unescape(fields[4]), fstype, split(dash[3], ',')});
  }
  return mounts;
}

// The cgroups from the top of the mount down to `path`, as paths relative
// to the mount point ("" is the top); nullopt when the mount does not show
// `path`: it lies outside the mount's root, as a cgroup outside a
// container's namespace is written with "..".
std::optional<std::vector<std::string>> chain_below(const std::string& root, const std::string& path) {
  std::string below;
  if (root == "/") {
    below = path;
  } else if (path == root) {
    below.clear();
  } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
    below = path.substr(root.size());
  } else {
    return std::nullopt;
  }
  std::vector<std::string> chain{""};
  for (const std::string& name : split(below, '/')) {
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::nullopt;
    chain.push_back(chain.back() + "/" + name);
  }
  return chain;
}

// The headroom under one cgroup's limit; nullopt when it has none.
std::optional<std::int64_t> cgroup_room(const std::string& dir, const Controller& controller) {
  const auto limit = file_limit(dir + "/" + controller.limit);
  if (!limit) return std::nullopt;
  const std::int64_t usage = file_number(dir + "/" + controller.usage).value_or(0);
  std::optional<std::int64_t> inactive;
  for (const char* key : controller.inactive)
    if (key && !inactive) inactive = stat_value(dir + "/memory.stat", key);
  const std::int64_t charged = std::max<std::int64_t>(0, usage - inactive.value_or(0));
  return std::max<std::int64_t>(0, *limit - charged);
}

}  // namespace

std::optional<std::int64_t> cgroup_memory_headroom(const MemorySources& sources) {
  const std::vector<Mount> mounts = read_cgroup_mounts(sources.mountinfo);
  std::optional<std::int64_t> least;
  for (const CgroupLine& cgroup : read_self_cgroup(sources.self_cgroup)) {
    // v2 has the one hierarchy 0 with no controllers named; v1's memory
    // controller has a hierarchy of its own (on a hybrid machine beside v2).
    const bool unified = cgroup.hierarchy == "0" && cgroup.controllers.empty();
    const bool v1_memory = !unified && contains(cgroup.controllers, "memory");
    if (!unified && !v1_memory) continue;
    // Every mount of the hierarchy that shows the cgroup: one mounted higher
    // up shows more of its ancestors.
    for (const Mount& mount : mounts) {
      if (unified ? mount.fstype != "cgroup2" : mount.fstype != "cgroup" || !contains(mount.options, "memory"))
        continue;
      const auto chain = chain_below(mount.root, cgroup.path);
      if (!chain) continue;
      const std::string top = sources.root + mount.point;
      for (const std::string& below : *chain) take_least(least, cgroup_room(top + below, unified ? kUnified : kV1Memory));
    }
  }
  return least;
}

std::int32_t posix_free_memory(const MemorySources& sources) {
  std::optional<std::int64_t> least = proc_kb(sources.meminfo, "MemAvailable");
  take_least(least, rlimit_headroom(RLIMIT_AS, proc_kb(sources.status, "VmSize")));
  take_least(least, rlimit_headroom(RLIMIT_DATA, proc_kb(sources.status, "VmData")));
  take_least(least, cgroup_memory_headroom(sources));
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(least.value_or(most), 0, most));
}

}  // namespace quivant
