#include "driver/name_clash.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/journal.hpp"
#include "driver/replacement.hpp"
#include "support/stops.hpp"
#include "support/text_routines.hpp"

namespace quivant {
namespace {

// `name` with its ASCII letters in upper case.
std::string ascii_upper(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool is_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The directory part of `path`, up to and with its last '/': "" for a name
// in the current directory.
std::string directory_part(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `directory` (a directory part, "" for the current one) as an absolute
// path without "." and ".." steps, read as written: empty where the
// current directory cannot be told.
std::string absolute_directory(const std::string& directory, const std::optional<std::string>& cwd) {
  std::string path;
  if (!directory.empty() && directory[0] == '/') {
    path = directory;
  } else if (cwd) {
    path = *cwd + "/" + directory;
  } else {
    return {};
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Where a name lies: its directory as the system identifies it and as an
// absolute path, and its last component.
struct Place {
  std::string directory_part;  // as written
  std::optional<FileId> directory;
  std::string directory_path;
  std::string last;
};

// The places of names, each directory looked up once: the work files share
// two directories at the most.
class Places {
 public:
  Places(Platform& platform, std::optional<std::string> cwd) : platform_(platform), cwd_(std::move(cwd)) {}
  Place of(const std::string& name) {
    const std::string directory = directory_part(name);
    auto known = directories_.find(directory);
    if (known == directories_.end())
      known = directories_
                  .emplace(directory, Place{directory, platform_.file_id(directory.empty() ? "." : directory),
                                            absolute_directory(directory, cwd_), {}})
                  .first;
    Place place = known->second;
    place.last = name.substr(directory.size());
    return place;
  }

  // One directory, one name: the directory written alike, or the same by
  // its identity or, where a mount gives each spelling an identity of its
  // own, by its path, case-blind as the names are. Such a mount may fold
  // letters beyond ASCII too (exFAT folds all of Unicode): there two
  // directories of one device that list the same entries are taken for one.
  // A directory listed alike by chance costs a refused run, never a file.
  bool same(const Place& a, const Place& b, bool fold_case) {
    if (!same_name(fold_case, a.last, b.last)) return false;
    if (same_name(fold_case, a.directory_part, b.directory_part)) return true;
    if (a.directory && a.directory == b.directory) return true;
    if (!a.directory_path.empty() && same_name(fold_case, a.directory_path, b.directory_path)) return true;
    if (!fold_case || !a.directory || !b.directory || a.directory->device != b.directory->device) return false;
    const auto* listed_a = listing(a.directory_part);
    const auto* listed_b = listing(b.directory_part);
    return listed_a != nullptr && listed_b != nullptr && *listed_a == *listed_b;
  }

 private:
  // The sorted entries of a directory part; nullptr where it cannot be
  // listed.
  const std::vector<std::string>* listing(const std::string& directory) {
    auto known = listings_.find(directory);
    if (known == listings_.end()) {
      std::optional<std::vector<std::string>> listed = platform_.directory_entries(directory);
      if (listed) std::sort(listed->begin(), listed->end());
      known = listings_.emplace(directory, std::move(listed)).first;
    }
    return known->second ? &*known->second : nullptr;
  }

  Platform& platform_;
  const std::optional<std::string> cwd_;
  std::unordered_map<std::string, Place> directories_;
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> listings_;
};

// The names of `directory`'s entries, their ASCII letters in upper case: a
// name of ASCII characters alone that is not among them, compared so, is no
// file of it, whether the directory folds case or not. (A directory may fold
// other letters too: a name with any byte above 0x7F is looked up itself.)
// Nothing where it cannot be listed.
std::optional<std::unordered_set<std::string>> entries_of(Platform& platform, const std::string& directory) {
  const auto listed = platform.directory_entries(directory);
  if (!listed) return std::nullopt;
  std::unordered_set<std::string> upper;
  for (const std::string& name : *listed) upper.insert(ascii_upper(name));
  return upper;
}

}  // namespace

bool folds_case(Platform& platform, const std::string& database) {
  return platform.names_fold_case() || platform.stored_spelling(database).has_value();
}

bool same_name(bool fold_case, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (!fold_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UPCASE(a[i]) != UPCASE(b[i])) return false;
  return true;
}

// The work files but HROUTE.FBB lie in the database's directory: it is
// listed once, and only the names it holds are asked after by identity,
// instead of some 260 names each by itself.
void refuse_clashing_names(Platform& platform, const CommandLine& cl, const std::string& database,
                           const std::string& S) {
  std::vector<std::string> names = {S + ".$$$"};
  if (cl.INDEXING) names.push_back(S + ".IDX");
  if (cl.LISTING) names.push_back(S + ".LST");
  if (cl.HROUTE) names.emplace_back(HROUTE_FILE);
  names.push_back(S + ".DEL");
  names.push_back(copy_name(S));
  names.push_back(journal_name(S));
  for (int g = 0; g < 256; ++g) names.push_back(S + ".W" + HEX(g, 2));
  const bool fold_case = folds_case(platform, database);
  Places places(platform, platform.current_directory());
  const Place database_place = places.of(database);
  const std::optional<FileId> database_id = platform.file_id(database);
  const std::string directory = directory_part(S);
  const auto entries = entries_of(platform, directory);
  const auto is_the_database = [&](const std::string& name) {
    if (places.same(places.of(name), database_place, fold_case)) return true;
    if (!database_id) return platform.same_file(name, database);
    const bool in_directory = name.size() > directory.size() && name.starts_with(directory) &&
                              name.find('/', directory.size()) == std::string::npos;
    if (entries && in_directory && is_ascii(name) && !entries->contains(ascii_upper(name.substr(directory.size()))))
      return false;
    return platform.file_id(name) == database_id;
  };
  for (const std::string& name : names)
    if (is_the_database(name)) stop(Error::name_clash, {name});
}

}  // namespace quivant
