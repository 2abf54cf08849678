/*
 * Finds the spelling a case-folding directory stores for a name. Two lstat probes, of the name and
 * of its case-swapped twin, come first and can spare the directory scan; only when both succeed is
 * the directory listed and its case-blind matches handed to folded_entry, which accepts exactly
 * one.
 */
#include "platform/posix_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace quivant {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char folded(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return folded(x) == folded(y); });
}

bool reaches_a_file(const std::string& name) {
  struct stat st;
  // A symbolic link counts as itself here, so a dangling one still reaches.
  return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string other_case(std::string_view component) {
  std::string out(component);
  for (char& c : out) {
    if (is_upper(c)) {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (is_lower(c)) {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::optional<std::string> folded_entry(std::string_view component, bool both_reach,
                                        const std::vector<std::string>& entries) {
  // A name such as 123 swaps to itself, so the second probe would only repeat the first and prove
  // nothing.
  if (!both_reach || other_case(component) == component) return std::nullopt;
  std::optional<std::string> stored;
  for (const std::string& entry : entries) {
    if (!same_folded(entry, component)) continue;
    if (stored) return std::nullopt;  // two spellings, two files
    stored = entry;
  }
  return stored;
}

std::optional<std::string> stored_spelling_in_directory(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  // A bare wp.sys is searched in "." but keeps an empty prefix, so the result gains no "./";
  // data/wp.sys has data/ as both.
  const std::string prefix = slash == std::string::npos ? std::string() : directory;
  const std::string component = name.substr(prefix.size());
  if (component.empty() || component == "." || component == "..") return std::nullopt;
  const std::string swapped = other_case(component);
  if (swapped == component || !reaches_a_file(name) || !reaches_a_file(prefix + swapped)) return std::nullopt;

  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> spellings;  // the entries that spell it, case-blind
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only an errno cleared beforehand tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (same_folded(e->d_name, component)) spellings.emplace_back(e->d_name);
  }
  // A listing cut short could hide the second of two spellings.
  const bool listed = errno == 0;
  ::closedir(dir);
  if (!listed) return std::nullopt;
  const auto entry = folded_entry(component, true, spellings);
  if (!entry) return std::nullopt;
  return prefix + *entry;
}

}  // namespace quivant
