// The running-board check: which processes are boards of the database, how
// their configuration is read, where their directories lie, and that no
// process of any user can make the check hang or open what it must not.
// First on made-up /proc trees, then on real processes that the test makes,
// looked at through a /proc of their own (links to theirs alone), so that no
// other process of the machine takes part.

#include "platform/posix_boards.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"

namespace quivant {
void PrintTo(const Obstacle& o, std::ostream* os) { *os << "{\"" << o.process << "\", \"" << o.reason << "\"}"; }
}  // namespace quivant

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uid_t kNobody = 65534;

TEST(FbbConfiguration, DataPathsAsTheBoardReadsThem) {
  static const struct {
    const char* config;
    std::vector<std::string> data;
  } cases[] = {
      {"version = FBB7.0.11\ndata = /srv/fbb\nconfig = /etc/x\n", {"/srv/fbb"}},
      {"data=/srv/fbb", {"/srv/fbb"}},
      {"  Data  =   /srv/my fbb  \r\n", {"/srv/my fbb"}},
      {"\tDATA\t=\t/srv/Up/Var\t\r\n", {"/srv/Up/Var"}},  // the path's case is kept
      {"#data = /srv/old\n   # data = /srv/older\ndata = /srv/new\n", {"/srv/new"}},
      {"data = /a\nDATA = /b\n", {"/a", "/b"}},  // every data line counts
      {"data = \"/srv/fbb\"\n", {"/srv/fbb"}},     // one pair of double quotes goes
      {"data = \"\"/srv/fbb\"\"\n", {"\"/srv/fbb\""}},
      {"data = '/srv/fbb'\n", {"'/srv/fbb'"}},  // single quotes stay
      {"data = \"/srv/fbb\n", {"\"/srv/fbb"}},
      {"data = /srv/fbb # the board's tree\n", {"/srv/fbb # the board's tree"}},
      {"data = /srv/a=b\n", {"/srv/a=b"}},
      {"data = /srv\\fbb\\\n", {"/srv/fbb/"}},  // a backslash is a slash
      {"database = /srv/x\nmydata = /y\ndata\ndata /z\n", {}},
      {"data =\ndata = \"\"\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fbb_data_paths(c.config), c.data) << c.config;
}

TEST(ProcessStatus, GivesTheRightsOverFiles) {
  const std::string status =
      "Name:\txfbbd\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t812\nPid:\t812\n"
      "Uid:\t1000\t1001\t1002\t1003\nGid:\t20\t21\t22\t23\nFDSize:\t64\nGroups:\t4 24 27 \n"
      "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000002\n";
  const auto who = parse_status(status);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->fsuid, 1003u);  // files see the file-system ids
  EXPECT_EQ(who->fsgid, 23u);
  EXPECT_EQ(who->groups, (std::vector<std::uint32_t>{4, 24, 27}));
  EXPECT_EQ(who->capabilities, 2u);
  EXPECT_FALSE(who->zombie);

  static const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"no CapEff", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n"},
      {"three uids", "Uid:\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\nCapEff:\t0\n"},
      {"a uid that is no number", "Uid:\t0\t0\t0\tx\nGid:\t0\t0\t0\t0\nGroups:\t\nCapEff:\t0\n"},
      {"no Groups", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nCapEff:\t0\n"},
      {"empty", ""},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_status(c.text), std::nullopt) << c.what;
  const auto no_groups = parse_status("Uid:\t5\t5\t5\t5\nGid:\t6\t6\t6\t6\nGroups:\t\nCapEff:\t0\n");
  ASSERT_TRUE(no_groups);
  EXPECT_TRUE(no_groups->groups.empty());
  const auto zombie =
      parse_status("State:\tZ (zombie)\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\nCapEff:\t0\n");
  ASSERT_TRUE(zombie);
  EXPECT_TRUE(zombie->zombie);
}

// An access ACL as the kernel stores it, from (tag, permissions, id)
// entries: version 2, then 8 little-endian bytes an entry.
std::string acl_bytes(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string out = {2, 0, 0, 0};
  for (const auto& [tag, perm, id] : entries) {
    for (const std::uint32_t v : {tag, perm}) out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(id >> shift & 0xFF);
  }
  return out;
}
constexpr std::uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20,
                        kNoId = 0xFFFFFFFF;

TEST(BoardRights, OnlyAProcessThatCouldWriteTheDatabaseCounts) {
  // The database: owner 100, group 200.
  const auto user = [](std::uint32_t uid, std::uint32_t gid, std::vector<std::uint32_t> groups = {},
                       std::uint64_t caps = 0) { return Credentials{uid, gid, std::move(groups), caps, false}; };
  const std::string acl_for_500 = acl_bytes({{kUserObj, 6, kNoId},
                                             {kUser, 6, 500},
                                             {kUser, 6, 501},
                                             {kGroupObj, 4, kNoId},
                                             {kGroup, 6, 600},
                                             {kMask, 6, kNoId},
                                             {kOther, 4, kNoId}});
  const std::string acl_masked = acl_bytes({{kUserObj, 6, kNoId},
                                            {kUser, 6, 500},
                                            {kGroupObj, 6, kNoId},
                                            {kMask, 4, kNoId},
                                            {kOther, 4, kNoId}});
  static const std::string none;
  const struct {
    const char* what;
    Credentials who;
    std::uint32_t mode;
    const std::string& acl;
    bool acl_unknown;
    bool writes;
  } cases[] = {
      {"root", user(0, 0), 0444, none, false, true},
      {"root's file-system id alone", user(0, 999), 0400, none, false, true},
      {"the owner, even where the mode forbids it", user(100, 999), 0444, none, false, true},
      {"CAP_DAC_OVERRIDE", user(700, 700, {}, 1u << 1), 0444, none, false, true},
      {"CAP_FOWNER", user(700, 700, {}, 1u << 3), 0444, none, false, true},
      {"other capabilities", user(700, 700, {}, ~((1ull << 1) | (1ull << 3))), 0444, none, false, false},
      {"another user, mode 644", user(700, 700), 0644, none, false, false},
      {"another user, mode 646", user(700, 700), 0646, none, false, true},
      {"the file's group, mode 664", user(700, 200), 0664, none, false, true},
      {"the file's group among the groups, mode 664", user(700, 700, {1, 200}), 0664, none, false, true},
      {"the file's group, mode 646: the group class decides", user(700, 200), 0646, none, false, false},
      {"a named user of the ACL", user(500, 700), 0664, acl_for_500, false, true},
      {"a named group of the ACL", user(700, 700, {600}), 0664, acl_for_500, false, true},
      {"the owning group, read-only in the ACL", user(700, 200), 0664, acl_for_500, false, false},
      {"anyone else under the ACL", user(700, 700), 0664, acl_for_500, false, false},
      {"a named user under a read-only mask", user(500, 700), 0664, acl_masked, false, false},
      {"an ACL that cannot be read", user(700, 700), 0644, none, true, true},
      {"an ACL that cannot be understood", user(700, 700), 0644, std::string("\x01\0\0\0", 4), false, true},
  };
  for (const auto& c : cases) {
    BoardTarget db;
    db.uid = 100;
    db.gid = 200;
    db.mode = c.mode;
    db.acl = c.acl;
    db.acl_unknown = c.acl_unknown;
    EXPECT_EQ(could_write(c.who, db), c.writes) << c.what;
  }
}

FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The database as the platform gives it to the check.
BoardTarget target_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  BoardTarget db;
  db.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  db.uid = static_cast<std::uint32_t>(st.st_uid);
  db.gid = static_cast<std::uint32_t>(st.st_gid);
  db.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return db;
}

Obstacle board(long pid, const std::string& reason = {}) {
  return {"process " + std::to_string(pid) + " (xfbbd)", reason};
}

// A process table of its own: each process a directory with comm, exe,
// cwd, root, environ and status as the system shows them, and two board
// trees.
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
  fs::path process(int pid, const std::string& comm, const std::string& exe, const fs::path& cwd,
                   const char* environ = "", std::size_t environ_size = 0) {
    const fs::path p = root() / "proc" / std::to_string(pid);
    fs::create_directories(p);
    write_file((p / "comm").string(), comm + "\n");
    fs::create_symlink(exe, p / "exe");
    fs::create_symlink(cwd, p / "cwd");
    fs::create_symlink("/", p / "root");
    if (environ) write_file((p / "environ").string(), std::string(environ, environ_size));
    status(p, "0");
    return p;
  }
  static void status(const fs::path& p, const std::string& uid, const std::string& state = "S (sleeping)") {
    write_file((p / "status").string(), "Name:\txfbbd\nState:\t" + state + "\nUid:\t" + uid + "\t" + uid + "\t" + uid +
                                            "\t" + uid + "\nGid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                                            "\nGroups:\t\nCapEff:\t0000000000000000\n");
  }
  std::optional<Obstacle> board_on(const char* tree) const {
    return running_board(target_of(root() / tree / "wp" / "wp.sys"), places_);
  }

  TempDir dir_;
  BoardPlaces places_;
};

TEST_F(RunningBoards, ABoardInItsDataDirectoryIsFoundByNameOrProgram) {
  process(300, "xfbbd", "/usr/sbin/xfbbd", root() / "tree");
  process(200, "fbb", "/usr/bin/bash", root() / "tree");      // the supervisor script
  process(210, "xfbbC", "/usr/sbin/xfbbC", root() / "tree");  // a client
  process(220, "xfbbd-old", "/usr/sbin/xfbbd-old", root() / "tree");
  process(230, "myxfbbd", "/opt/bin/myxfbbd", root() / "tree");
  process(240, "xfbbd ", "/opt/bin/xfbbd2", root() / "tree");
  // A kernel thread has no program: whatever its name, it is none.
  fs::remove(process(250, "xfbbd", "/usr/sbin/xfbbd", root() / "tree") / "exe");
  EXPECT_EQ(board_on("tree"), board(300));
  EXPECT_EQ(board_on("other"), std::nullopt);
  // An upgraded program that still runs, under another thread name: the
  // lowest process id is named.
  process(120, "worker", "/usr/sbin/xfbbd (deleted)", root() / "tree");
  EXPECT_EQ(board_on("tree"), board(120));
}

TEST_F(RunningBoards, ABoardElsewhereIsFoundThroughItsConfiguration) {
  const fs::path elsewhere = root() / "home";
  fs::create_directories(elsewhere);
  write_file((elsewhere / "fbb.conf").string(), "version = FBB7.0.11\ndata = " + (root() / "tree").string() + "\n");
  static const char environ[] = "HOME=/root\0FBBCONF=fbb.conf\0";
  process(400, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ, sizeof environ - 1);
  EXPECT_EQ(board_on("tree"), board(400));
  EXPECT_EQ(board_on("other"), std::nullopt);
  // Another variable that ends in FBBCONF is not it: the system's
  // configuration counts, which names no data path.
  static const char old[] = "OLDFBBCONF=fbb.conf\0";
  process(410, "xfbbd", "/usr/sbin/xfbbd", elsewhere, old, sizeof old - 1);
  fs::remove_all(root() / "proc" / "400");
  EXPECT_EQ(board_on("tree"), std::nullopt);
  // Relative data paths are taken from the working directory, quoted ones
  // without their quotes.
  write_file(places_.default_config, "data = ../tree\n");
  EXPECT_EQ(board_on("tree"), board(410));
  write_file(places_.default_config, "data = \"" + (root() / "other").string() + "\"\n");
  EXPECT_EQ(board_on("tree"), std::nullopt);
  EXPECT_EQ(board_on("other"), board(410));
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
  EXPECT_EQ(board_on("tree"), board(500));

  write_file(places_.default_config, "data = " + (root() / "other").string() + "\n");
  EXPECT_EQ(board_on("tree"), std::nullopt);
  EXPECT_EQ(board_on("other"), board(500));

  const std::string environ = "FBBCONF=" + elsewhere.string() + std::string(1, '\0');
  process(600, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ.data(), environ.size());
  EXPECT_EQ(board_on("tree"), board(600));
}

// A board in a mount namespace of its own (a container, a chroot) is
// followed in its own view of the file system, not in the run's: its
// absolute links lead from its own root too.
TEST_F(RunningBoards, ABoardIsLookedAtInItsOwnViewOfTheFileSystem) {
  const fs::path view = root() / "view";
  const fs::path config = view / fs::path(places_.default_config).relative_path();
  fs::create_directories(config.parent_path());
  write_file(config.string(), "data = /srv/fbb\n");
  fs::create_directories(view / "srv/real/wp");
  fs::create_directory_symlink("/srv/real", view / "srv/fbb");
  fs::create_hard_link(root() / "tree/wp/wp.sys", view / "srv/real/wp/wp.sys");
  fs::create_directories(view / "home");
  process(800, "xfbbd", "/usr/sbin/xfbbd", view / "home");
  fs::remove(root() / "proc/800/root");
  fs::create_directory_symlink(view, root() / "proc/800/root");
  EXPECT_EQ(board_on("tree"), board(800));
  EXPECT_EQ(board_on("other"), std::nullopt);
}

// Who the process runs as decides first: one that could not write the
// database is no board of it; one whose rights cannot be read, or a root
// board, is; a process that has ended is none.
TEST_F(RunningBoards, OnlyAProcessThatCouldWriteTheDatabaseIsABoardOfIt) {
  const fs::path db = root() / "tree" / "wp" / "wp.sys";
  fs::permissions(db, fs::perms(0644));
  status(process(910, "xfbbd", "/home/u/xfbbd", root() / "tree"), "4242");
  status(process(920, "xfbbd", "/usr/sbin/xfbbd", root() / "tree"), "0", "Z (zombie)");
  EXPECT_EQ(board_on("tree"), std::nullopt);
  fs::permissions(db, fs::perms(0666));
  EXPECT_EQ(board_on("tree"), board(910));
  fs::permissions(db, fs::perms(0644));
  status(process(930, "xfbbd", "/usr/sbin/xfbbd", root() / "tree"), "0");
  EXPECT_EQ(board_on("tree"), board(930));
  const fs::path unreadable = process(940, "xfbbd", "/usr/sbin/xfbbd", root() / "tree");
  fs::remove(unreadable / "status");
  fs::create_directory(unreadable / "status");  // a status that cannot be read
  EXPECT_EQ(board_on("tree"), board(930));
  fs::remove_all(root() / "proc/930");
  EXPECT_EQ(board_on("tree"), board(940));
}

// What cannot be read cannot clear a board: it is taken to work on the
// database, with the reason.
TEST_F(RunningBoards, ABoardThatCannotBeLookedAtCounts) {
  const fs::path elsewhere = root() / "home";
  fs::create_directories(elsewhere);
  fs::create_directory(process(700, "xfbbd", "/usr/sbin/xfbbd", elsewhere, nullptr) / "environ");
  EXPECT_EQ(board_on("other"), board(700, "its environment cannot be read: Is a directory"));
  fs::remove_all(root() / "proc" / "700");

  // A configuration that leads nowhere it can be followed (a loop).
  fs::create_symlink(elsewhere / "loop.conf", elsewhere / "loop.conf");
  static const char environ[] = "FBBCONF=loop.conf";
  process(710, "xfbbd", "/usr/sbin/xfbbd", elsewhere, environ, sizeof environ - 1);
  EXPECT_EQ(board_on("other"),
            board(710, "its configuration " + (elsewhere / "loop.conf").string() +
                           " cannot be read: Too many levels of symbolic links"));
  fs::remove_all(root() / "proc" / "710");

  // One that does not exist is no configuration: the default data
  // directory.
  static const char missing[] = "FBBCONF=missing.conf";
  process(715, "xfbbd", "/usr/sbin/xfbbd", elsewhere, missing, sizeof missing - 1);
  EXPECT_EQ(board_on("other"), std::nullopt);
  fs::create_directory_symlink(root() / "other", root() / "var-fbb");
  EXPECT_EQ(board_on("other"), board(715));
  fs::remove(root() / "var-fbb");

  // A database under the data directory that cannot be looked at (here a
  // loop of links where wp.sys would be).
  fs::create_directories(root() / "var-fbb" / "wp");
  fs::create_symlink(root() / "var-fbb" / "wp" / "wp.sys", root() / "var-fbb" / "wp" / "wp.sys");
  EXPECT_EQ(board_on("other"), board(715, "its database " + places_.default_data +
                                              "/wp/wp.sys cannot be looked at: Too many levels of symbolic links"));
  fs::remove_all(root() / "var-fbb");
  fs::remove_all(root() / "proc" / "715");

  // A working directory that leads nowhere it can be followed (a loop).
  const fs::path p = root() / "proc" / "720";
  fs::create_directories(p);
  write_file((p / "comm").string(), "xfbbd\n");
  status(p, "0");
  fs::create_symlink("/usr/sbin/xfbbd", p / "exe");
  fs::create_symlink(p / "cwd", p / "cwd");
  ASSERT_TRUE(board_on("other"));
  EXPECT_EQ(board_on("other")->process, board(720).process);
}

// A directory on a mount of another device than the database's, of a file
// system that may hang, is not asked about its names: here it holds the
// database (through a link the test put there), but its mount says it is
// elsewhere, and the check believes the mount. On a local file system of
// another device the names are followed.
TEST_F(RunningBoards, ADirectoryOnAMountThatMayHangIsNotAsked) {
  const fs::path db = root() / "tree" / "wp" / "wp.sys";
  const fs::path on_fuse = root() / "fuse";
  fs::create_directories(on_fuse / "data");
  fs::create_directory_symlink(root() / "tree" / "wp", on_fuse / "data" / "wp");
  const std::uint64_t device = id_of(db).device;
  const auto mounts = [&](const std::string& type) {
    char dev[32];
    std::snprintf(dev, sizeof dev, "%u:%u", major(device), minor(device));
    return std::string("1 0 ") + dev + " / / rw - ext4 /dev/x rw\n" + "77 1 0:999 / " + on_fuse.string() +
           " rw,nosuid - " + type + " x rw\n";
  };
  static const struct {
    const char* type;
    bool asked;
  } cases[] = {{"fuse.bindfs", false}, {"fuseblk", false}, {"nfs4", false}, {"cifs", false}, {"ext4", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // In its working directory there, and with a data path there.
    const fs::path p = process(950, "xfbbd", "/usr/sbin/xfbbd", on_fuse / "data");
    write_file((p / "mountinfo").string(), mounts(c.type));
    EXPECT_EQ(board_on("tree"), c.asked ? std::optional(board(950)) : std::nullopt);
    fs::remove_all(p);
    write_file(places_.default_config, "data = " + (on_fuse / "data").string() + "\n");
    const fs::path q = process(960, "xfbbd", "/usr/sbin/xfbbd", root());
    write_file((q / "mountinfo").string(), mounts(c.type));
    EXPECT_EQ(board_on("tree"), c.asked ? std::optional(board(960)) : std::nullopt);
    // A link on the database's device that leads onto that mount.
    fs::create_directory_symlink(on_fuse / "data", root() / "var-link");
    write_file(places_.default_config, "data = " + (root() / "var-link").string() + "\n");
    EXPECT_EQ(board_on("tree"), c.asked ? std::optional(board(960)) : std::nullopt);
    fs::remove(root() / "var-link");
    fs::remove_all(q);
    write_file(places_.default_config, "version = FBB7.0.11\n");
  }
}

// ---------------------------------------------------------------------------
// Real processes named xfbbd: a copy of sleep, started by the test.

// The opens of some files by this process (any of its threads), as
// fanotify reports them with the opener's process id: other programs of the
// machine may open them too (an old program's board check that looks at
// the test's boards).
class OwnOpens {
 public:
  explicit OwnOpens(const std::vector<std::string>& files)
      : fd_(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID, O_RDONLY | O_CLOEXEC)) {
    for (const std::string& f : files)
      if (fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, f.c_str()) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
  }
  ~OwnOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnOpens(const OwnOpens&) = delete;
  OwnOpens& operator=(const OwnOpens&) = delete;
  // Whether the opens can be watched here at all.
  bool watching() const { return fd_ >= 0; }
  // The opens by this process seen so far.
  int opens() {
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      ssize_t n = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return opens_;
      for (auto* m = reinterpret_cast<const fanotify_event_metadata*>(buffer); FAN_EVENT_OK(m, n);
           m = FAN_EVENT_NEXT(m, n))
        if ((m->mask & FAN_OPEN) != 0 && m->pid == ::getpid()) ++opens_;
    }
  }

 private:
  int fd_;
  int opens_ = 0;
};

class RealBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directories(dir_.path() / "bin");
    fs::copy_file("/bin/sleep", program());
    fs::create_directories(data() / "wp");
    write_file((data() / "wp" / "wp.sys").string(), std::string(194, 'x'));
    // The test's boards run as nobody where the test may start them so, and
    // may write this database: of no other program's database are they
    // boards (another test's run beside this one, which sees them too).
    fs::permissions(data() / "wp" / "wp.sys", fs::perms(0666));
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "proc");
    places_.proc = (dir_.path() / "proc").string();
    places_.default_config = (dir_.path() / "etc-fbb.conf").string();
    places_.default_data = data().string();
  }
  fs::path program() const { return dir_.path() / "bin" / "xfbbd"; }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path database() const { return data() / "wp" / "wp.sys"; }

  // A board started in `cwd` with `environment`, as a process of nobody
  // (the test's own user where that is not root), seen in the check's /proc
  // once it runs as xfbbd; `before` is a command that then execs the board
  // (as root, which it needs to be, the board becomes nobody by setpriv).
  std::unique_ptr<Child> start(const fs::path& cwd, const std::vector<std::string>& environment,
                               const std::vector<std::string>& before = {}) {
    const bool root = ::geteuid() == 0;
    std::vector<std::string> argv = before;
    if (root && !before.empty())
      argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    argv.insert(argv.end(), {"env", "-i"});
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program().string());
    argv.push_back("60");
    const uid_t uid = root && before.empty() ? kNobody : static_cast<uid_t>(-1);
    auto child = std::make_unique<Child>(cwd, argv, Child::Output::null, [uid] {
      if (uid != static_cast<uid_t>(-1) && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
        ::_exit(126);
    });
    const std::string proc = "/proc/" + std::to_string(child->pid());
    for (int i = 0; i < 2000; ++i) {
      std::ifstream comm(proc + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "xfbbd") break;
      std::this_thread::sleep_for(5ms);
    }
    fs::create_directory_symlink(proc, dir_.path() / "proc" / std::to_string(child->pid()));
    return child;
  }
  void forget(const Child& child) { fs::remove(dir_.path() / "proc" / std::to_string(child.pid())); }

  // The check's verdict, which must come within 3 s.
  std::optional<Obstacle> check() {
    const auto start = Clock::now();
    auto verdict = running_board(target_of(database()), places_);
    EXPECT_LT(Clock::now() - start, 3s);
    return verdict;
  }

  TempDir dir_;
  BoardPlaces places_;
};

// Whatever FBBCONF names, the check opens nothing but a regular file of at
// most 64 KB on a file system of files: no FIFO, device, longer file or
// file that the kernel makes up as it is read is opened (a blocking open of
// the FIFO, which has no writer, would also hold the check until its
// bound). Each such board counts as running, its reason naming the file. A
// directory is the board's default configuration.
//
// Where the test may (as root), those files are in a tmpfs of the board's
// own mount namespace, which its FBBCONF reaches through a link to an
// absolute path: the check follows it in the board's view, as it must,
// while another program's board check that follows it in its own (an older
// one's, on this machine) finds nothing there to hang or fill its memory on.
TEST_F(RealBoards, WhatFbbconfNamesIsOpenedOnlyWhereItIsASmallRegularFile) {
  const fs::path home = dir_.path() / "home";
  const fs::path hidden = dir_.path() / "hidden";
  fs::create_directories(hidden);
  const std::string data_line = "\ndata = " + data().string() + "\n";
  // The files, made by `sh -c` in the directory it is given.
  const std::string make_files =
      "cd \"$1\" && mkfifo fifo && mknod zero c 1 5 && mknod ptmx c 5 2 && truncate -s 1G huge && "
      "head -c 65537 /dev/zero | tr '\\0' '#' >just-over && "
      "{ head -c $((65536 - ${#2})) /dev/zero | tr '\\0' '#'; printf '%s' \"$2\"; } >at-the-limit";
  const bool own_namespace = ::geteuid() == 0 && std::system("unshare --mount true 2>/dev/null") == 0;
  fs::path files = home;  // where FBBCONF reaches them
  if (own_namespace) {
    fs::create_directory_symlink(hidden, home / "view");
    files = home / "view";
  } else {
    Child maker(home, {"sh", "-c", make_files, "sh", home.string(), data_line});
    ASSERT_EQ(maker.finish(), 0) << maker.output();
  }
  static const struct {
    const char* fbbconf;  // among the files, or a path of its own
    const char* reason;   // after "its configuration PATH "; null: a board of the database
  } cases[] = {
      {"fifo", "is not a regular file"},      {"zero", "is not a regular file"},
      {"ptmx", "is not a regular file"},      {"huge", "is longer than 64 KB"},
      {"just-over", "is longer than 64 KB"},  {"at-the-limit", nullptr},
      {"/", nullptr},  // a directory: the default data directory, the database's
      {"/proc/self/status", "is a file of the kernel's (proc): not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fbbconf);
    const std::string which = c.fbbconf;
    const std::string named = which.starts_with('/') ? which : (files / which).string();
    std::unique_ptr<Child> child;
    if (own_namespace) {
      // The board makes the files in its own tmpfs, then runs as nobody.
      child = start(home, {"FBBCONF=" + named}, {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                                   "mount -t tmpfs -o mode=0755 hidden \"$1\" && (" + make_files +
                                                       ") && shift 2 && exec \"$@\"",
                                                   "sh", hidden.string(), data_line});
    } else {
      child = start(home, {"FBBCONF=" + named});
    }
    const fs::path in_view =
        own_namespace ? fs::path("/proc/" + std::to_string(child->pid()) + "/root" + hidden.string()) : home;
    OwnOpens watch({(in_view / "fifo").string(), (in_view / "zero").string(), (in_view / "ptmx").string(),
                    (in_view / "huge").string(), (in_view / "just-over").string()});
    const auto verdict = check();
    EXPECT_EQ(verdict, board(child->pid(), c.reason ? "its configuration " + named + " " + c.reason : ""));
    if (watch.watching()) {
      EXPECT_EQ(watch.opens(), 0) << "a file that is no small regular one was opened";
    } else {
      std::cerr << "fanotify cannot watch the files here: their opens are not counted\n";
    }
    forget(*child);
  }
}

// Another user's process named xfbbd, in the data directory itself: no
// board of a database that user cannot write; a board of one it can.
TEST_F(RealBoards, AnotherUsersProcessIsABoardOnlyOfADatabaseItCouldWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
  fs::permissions(database(), fs::perms(0644));
  const auto child = start(data(), {});
  EXPECT_EQ(check(), std::nullopt);
  fs::permissions(database(), fs::perms(0666));
  EXPECT_EQ(check(), board(child->pid()));
}

// A board whose working directory is on a hung FUSE mount (a bindfs whose
// daemon is stopped) is placed there by the mount table and never asked
// about: cleared at once. One whose configuration is there cannot be
// cleared: after the bound it counts as running, and the check ends.
TEST_F(RealBoards, AHungMountHoldsTheCheckNoLongerThanItsBound) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system takes root";
  const bool required = std::getenv("QUIVANT_FBB_REQUIRED") && std::string(std::getenv("QUIVANT_FBB_REQUIRED")) == "1";
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
    if (required) FAIL() << "bindfs is not installed (QUIVANT_FBB_REQUIRED=1)";
    GTEST_SKIP() << "bindfs is not installed";
  }
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "there is no /dev/fuse";
  const fs::path source = dir_.path() / "source", mount = dir_.path() / "mount";
  fs::create_directories(source / "d");
  fs::create_directories(mount);
  write_file((source / "fbb.conf").string(), "data = " + data().string() + "\n");
  std::string point = " ";
  point += mount.string();
  point += ' ';
  const auto mounted = [&] { return read_file("/proc/self/mountinfo").find(point) != std::string::npos; };
  Child bindfs(dir_.path(), {"bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0", source.string(), mount.string()},
               Child::Output::null);
  for (int i = 0; i < 200 && !mounted(); ++i) std::this_thread::sleep_for(10ms);
  if (!mounted()) GTEST_SKIP() << "bindfs could not mount here";
  struct Undo {
    Child& daemon;
    fs::path at;
    ~Undo() {
      daemon.resume();
      ::umount2(at.c_str(), MNT_DETACH);
    }
  } undo{bindfs, mount};

  places_.default_data = (dir_.path() / "nowhere").string();
  const auto in_mount = start(mount / "d", {});
  const auto configured = start(dir_.path() / "home", {"FBBCONF=" + (mount / "fbb.conf").string()});
  ASSERT_EQ(check(), board(configured->pid()));  // the mount answers: the board is found
  ASSERT_TRUE(bindfs.stop());
  forget(*configured);
  EXPECT_EQ(check(), std::nullopt);
  fs::create_directory_symlink("/proc/" + std::to_string(configured->pid()),
                               dir_.path() / "proc" / std::to_string(configured->pid()));
  EXPECT_EQ(check(), board(configured->pid(), "could not be looked at within 2 s"));
}

}  // namespace
}  // namespace quivant::testing
