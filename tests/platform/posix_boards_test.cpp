#include "platform/posix_boards.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

TEST(FbbConfiguration, DataPaths) {
  static const struct {
    const char* config;
    std::vector<std::string> data;
  } cases[] = {
      {"version = FBB7.0.11\ndata = /srv/fbb\nconfig = /etc/x\n", {"/srv/fbb"}},
      {"data=/srv/fbb", {"/srv/fbb"}},
      {"  Data  =   /srv/my fbb  \r\n", {"/srv/my fbb"}},
      {"#data = /srv/old\ndata = /srv/new\n", {"/srv/new"}},
      {"data = /a\nDATA = /b\n", {"/a", "/b"}},
      {"database = /srv/x\nmydata = /y\ndata\n", {}},
      {"data =\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fbb_data_paths(c.config), c.data) << c.config;
}

FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A process table of its own: each process a directory with comm, exe,
// cwd and environ as the system shows them, and two board trees.
class RunningBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tree : {"tree", "other"}) {
      fs::create_directories(root() / tree / "wp");
      write_file((root() / tree / "wp" / "wp.sys").string(), "records");
    }
    fs::create_directories(root() / "proc");
    places_.proc = (root() / "proc").string();
    places_.default_config = (root() / "etc-fbb.conf").string();
    places_.default_data = (root() / "var-fbb").string();
    write_file(places_.default_config, "version = FBB7.0.11\n");
  }
  fs::path root() const { return dir_.path(); }
  // A process `pid` named `comm`, its program `exe`, in `cwd`, with
  // `environ` (entries ended by NUL) unless that is null.
  void process(int pid, const std::string& comm, const std::string& exe, const fs::path& cwd,
               const char* environ = "", std::size_t environ_size = 0) {
    const fs::path p = root() / "proc" / std::to_string(pid);
    fs::create_directories(p);
    write_file((p / "comm").string(), comm + "\n");
    fs::create_symlink(exe, p / "exe");
    fs::create_symlink(cwd, p / "cwd");
    fs::create_symlink("/", p / "root");
    if (environ) write_file((p / "environ").string(), std::string(environ, environ_size));
  }
  std::optional<std::string> board_on(const char* tree) const {
    return running_board(id_of(root() / tree / "wp" / "wp.sys"), places_);
  }

  TempDir dir_;
  BoardPlaces places_;
};

TEST_F(RunningBoards, ABoardInItsDataDirectoryIsFoundByNameOrProgram) {
  process(300, "xfbbd", "/usr/sbin/xfbbd", root() / "tree");
  process(200, "fbb", "/usr/bin/bash", root() / "tree");      // the supervisor script
  process(210, "xfbbC", "/usr/sbin/xfbbC", root() / "tree");  // a client
  EXPECT_EQ(board_on("tree"), "process 300 (xfbbd)");
  EXPECT_EQ(board_on("other"), std::nullopt);
  // An upgraded program that still runs, under another thread name: the
  // lowest process id is named.
  process(120, "worker", "/usr/sbin/xfbbd (deleted)", root() / "tree");
  EXPECT_EQ(board_on("tree"), "process 120 (xfbbd)");
}

TEST_F(RunningBoards, ABoardElsewhereIsFoundThroughItsConfiguration) {
  const fs::path elsewhere = root() / "home";
  fs::create_directories(elsewhere);
  write_file((elsewhere / "fbb.conf").string(), "version = FBB7.0.11\ndata = " + (root() / "tree").string() + "\n");
  static const char environ[] = "HOME=/root\0FBBCONF=fbb.conf\0";
  process(400, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ, sizeof environ - 1);
  EXPECT_EQ(board_on("tree"), "process 400 (xfbbd)");
  EXPECT_EQ(board_on("other"), std::nullopt);
}

// The system's configuration without FBBCONF; the default data directory
// without a data line, or when FBBCONF names a directory (as the supervisor
// script sets it). The data directory may be reached through a link.
TEST_F(RunningBoards, TheDefaultsOfTheConfiguration) {
  fs::create_directory_symlink(root() / "tree", root() / "var-fbb");
  const fs::path elsewhere = root() / "home";
  fs::create_directories(elsewhere);
  write_file(places_.default_config, "version = FBB7.0.11\n");
  process(500, "xfbbd", "/usr/sbin/xfbbd", elsewhere);
  EXPECT_EQ(board_on("tree"), "process 500 (xfbbd)");

  write_file(places_.default_config, "data = " + (root() / "other").string() + "\n");
  EXPECT_EQ(board_on("tree"), std::nullopt);
  EXPECT_EQ(board_on("other"), "process 500 (xfbbd)");

  const std::string environ = "FBBCONF=" + elsewhere.string() + std::string(1, '\0');
  process(600, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ.data(), environ.size());
  EXPECT_EQ(board_on("tree"), "process 600 (xfbbd)");
}

// A board in a mount namespace of its own (a container, a chroot) is
// followed in its own view of the file system, not in the run's.
TEST_F(RunningBoards, ABoardIsLookedAtInItsOwnViewOfTheFileSystem) {
  const fs::path view = root() / "view";
  const fs::path config = view / fs::path(places_.default_config).relative_path();
  fs::create_directories(config.parent_path());
  write_file(config.string(), "data = /srv/fbb\n");
  fs::create_directories(view / "srv/fbb/wp");
  fs::create_hard_link(root() / "tree/wp/wp.sys", view / "srv/fbb/wp/wp.sys");
  fs::create_directories(view / "home");
  process(800, "xfbbd", "/usr/sbin/xfbbd", view / "home");
  fs::remove(root() / "proc/800/root");
  fs::create_directory_symlink(view, root() / "proc/800/root");
  EXPECT_EQ(board_on("tree"), "process 800 (xfbbd)");
  EXPECT_EQ(board_on("other"), std::nullopt);
}

// What cannot be read cannot clear a board: it is taken to work on the
// database.
TEST_F(RunningBoards, ABoardThatCannotBeLookedAtCounts) {
  const fs::path elsewhere = root() / "home";
  fs::create_directories(elsewhere);
  process(700, "xfbbd", "/usr/sbin/xfbbd", elsewhere, nullptr);  // no environment to read
  EXPECT_EQ(board_on("other"), "process 700 (xfbbd)");
  fs::remove_all(root() / "proc" / "700");

  // A configuration that leads nowhere it can be followed (a loop).
  fs::create_symlink(elsewhere / "loop.conf", elsewhere / "loop.conf");
  static const char environ[] = "FBBCONF=loop.conf";
  process(710, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ, sizeof environ - 1);
  EXPECT_EQ(board_on("other"), "process 710 (xfbbd)");
  fs::remove_all(root() / "proc" / "710");

  // One that does not exist is no configuration: the default data
  // directory.
  static const char missing[] = "FBBCONF=missing.conf";
  process(715, "xfbbd", "/usr/sbin/xfbbd", elsewhere, missing, sizeof missing - 1);
  EXPECT_EQ(board_on("other"), std::nullopt);
  fs::create_directory_symlink(root() / "other", root() / "var-fbb");
  EXPECT_EQ(board_on("other"), "process 715 (xfbbd)");
  fs::remove(root() / "var-fbb");
  fs::remove_all(root() / "proc" / "715");

  // A working directory that leads nowhere it can be followed (a loop).
  const fs::path p = root() / "proc" / "720";
  fs::create_directories(p);
  write_file((p / "comm").string(), "xfbbd\n");
  fs::create_symlink(p / "cwd", p / "cwd");
  EXPECT_EQ(board_on("other"), "process 720 (xfbbd)");
}

}  // namespace
}  // namespace quivant::testing
