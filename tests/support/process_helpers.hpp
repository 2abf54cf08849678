#pragma once
// The real program as a child process that a test can watch and signal: its
// output read through a pipe while it runs, its exit code with a bounded wait.
// POSIX only.

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quivant::testing {

using namespace std::chrono_literals;

// Generous bounds: a loaded machine is slow, not wrong.
inline constexpr std::chrono::seconds kChildTimeout = 120s;

class Child {
 public:
  enum class Output { pipe, null };

  // Starts argv[0] (a path, or a name looked up in PATH) in `dir`. With Output::pipe its standard output
  // and error go to a pipe that output() collects; with Output::null to
  // /dev/null. `before_exec`, if given, runs in the child between the fork
  // and the exec (async-signal-safe calls only).
  Child(const std::filesystem::path& dir, const std::vector<std::string>& argv, Output output = Output::pipe,
        const std::function<void()>& before_exec = {});
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until `text` is in the output, the output ends or `timeout`
  // passes; true if the text came.
  bool read_until(std::string_view text, std::chrono::milliseconds timeout = kChildTimeout);
  // Takes in what is in the pipe now, without waiting for more.
  void read_available();
  // Sends `signal` to the child.
  void signal(int signal);
  // SIGSTOP, returning once the child has stopped; false if it had ended.
  bool stop();
  // SIGCONT.
  void resume();
  // Reads the output to its end and reaps the child: its exit code, 128 +
  // the signal that ended it, or -1 if it was still running after `timeout`
  // (it is then killed).
  int finish(std::chrono::milliseconds timeout = kChildTimeout);
  // finish() for children running side by side, their outputs read as they come.
  static std::vector<int> finish_all(const std::vector<Child*>& children,
                                     std::chrono::milliseconds timeout = kChildTimeout);

 private:
  bool fill(int wait_ms);  // one read; false at the end of the output
  int reap(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

// The program's path and its arguments, for Child.
std::vector<std::string> quivant_argv(const std::vector<std::string>& arguments);

// The file's bytes; empty if it cannot be read.
std::string bytes_of_file(const std::filesystem::path& file);
// Inode number of `file` (following links); 0 if it is not there.
std::uint64_t inode_of(const std::filesystem::path& file);
// Permission bits of `file` (not following a final link); -1 if not there.
int mode_of(const std::filesystem::path& file);

}  // namespace quivant::testing

#endif  // _WIN32
