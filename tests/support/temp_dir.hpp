#pragma once
// A fresh temporary directory for tests of the real file system, removed
// afterwards.

#include <filesystem>
#include <string>

namespace quivant::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs `command` with `dir` as its current directory; returns its exit code
// and leaves its standard output in `out`.
int run_in(const std::filesystem::path& dir, const std::string& command, std::string& out);

std::string read_file(const std::string& name);
void write_file(const std::string& name, const std::string& bytes);

#ifdef QUIVANT_FIXTURES
// A real file of tests/fixtures.
inline std::string read_fixture(const std::string& name) { return read_file(std::string(QUIVANT_FIXTURES) + "/" + name); }
#endif

}  // namespace quivant::testing
