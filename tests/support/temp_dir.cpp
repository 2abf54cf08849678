/*
 * Gives tests a scratch directory that lives as long as its TempDir object, a way to run a shell
 * command inside it, and whole-file reads and writes. Directory creation and command running each
 * have a Windows and a POSIX variant. Failures to create, start, open or write surface as
 * std::runtime_error.
 */
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quivant::testing {

#ifdef _WIN32
TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("quivant-test-" + std::to_string(random()));
    std::error_code ec;
    // False means the name already exists or creation failed; either way another random name is
    // tried, so path_ only takes a directory made here.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}
#else
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quivant-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name only after this call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // With ec, a failed removal does not throw filesystem_error out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32
// The command goes to cmd.exe, which knows no single quotes.
int run_in(const std::filesystem::path& dir, const std::string& command, std::string& out) {
  const std::string full = "cd /d \"" + dir.string() + "\" && " + command;
  FILE* pipe = ::_popen(full.c_str(), "rb");
  if (!pipe) throw std::runtime_error("popen failed");
  out.clear();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  return ::_pclose(pipe);
}
#else
int run_in(const std::filesystem::path& dir, const std::string& command, std::string& out) {
  // Because of &&, a failed cd skips the command and its status is returned instead.
  const std::string full = "cd '" + dir.string() + "' && " + command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  out.clear();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose yields a wait status, not an exit code: exit 3 gives 3, a shell killed by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  // The {} is the end-of-stream iterator, so an empty file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + name);
}

}  // namespace quivant::testing
