// The real program where things are not as a run would like them: closed
// standard streams, work file names taken by links and FIFOs, leftovers of an
// interrupted run, every backup generation taken, a console that goes away, an
// operator's interrupt, a strict umask, extended attributes, a torn last
// record and a disk that fills in the middle of a progress row.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

char letter(std::uint64_t n) { return static_cast<char>('A' + n % 26); }

// `count` stations with distinct callsigns, well out of order, every
// `erased_every`-th of them (if not 0) without a home field, to be erased.
// The other home fields are clean: the passes correct nothing in place.
std::string stations(std::uint64_t count, std::uint64_t erased_every = 0) {
  std::string out;
  out.reserve(count * NARROW_RECORD_SIZE);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string call = "Q";
    call += letter(i);
    call += static_cast<char>('0' + i / 26 % 10);
    for (const std::uint64_t d : {260u, 6760u, 175760u}) call += letter(i / d);
    Rec r = Rec::station(call).name("Op").a_date(static_cast<std::int32_t>(i));
    if (erased_every != 0 && i % erased_every == erased_every - 1) r.a_home("");
    const auto b = database({r});
    out.append(b.begin(), b.end());
  }
  return out;
}

std::string quivant_command(const std::string& arguments) { return cat({"'", QUIVANT_BINARY, "' ", arguments}); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The run's files compared with those of a run of the same database with an
// ordinary console; the listing after its dated first line.
void expect_files_as_in(const fs::path& dir, const fs::path& reference) {
  EXPECT_EQ(names_in(dir), names_in(reference));
  for (const std::string& name : names_in(reference)) {
    SCOPED_TRACE(name);
    std::string ours = bytes_of_file(dir / name), theirs = bytes_of_file(reference / name);
    if (name == "WP.LST") {
      ours.erase(0, ours.find("\r\n"));
      theirs.erase(0, theirs.find("\r\n"));
    }
    EXPECT_TRUE(ours == theirs);
  }
}

// A run started with closed standard streams must not take one of them for
// the first file it opens: no console text lands in a file, and the files
// are those of a run with a console.
TEST(HostileDirectory, ClosedStandardStreamsLeaveNoConsoleTextInTheFiles) {
  const std::string db = text_of(database(mixed_records())) + stations(300, 7);
  TempDir reference;
  write_file(reference.file("WP.SYS"), db);
  std::string out;
  ASSERT_EQ(run_in(reference.path(), quivant_command("/H /L /X WP.SYS"), out), 0) << out;
  for (const char* closed : {">&-", "<&- >&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    TempDir dir;
    write_file(dir.file("WP.SYS"), db);
    EXPECT_EQ(run_in(dir.path(), quivant_command(std::string("/H /L /X WP.SYS ") + closed), out), 0) << out;
    EXPECT_EQ(out, "");
    for (const std::string& name : names_in(dir.path())) {
      const std::string bytes = bytes_of_file(dir.path() / name);
      for (const char* console : {"Initialising", "Creating index", "EMS", "Done."})
        EXPECT_EQ(bytes.find(console), std::string::npos) << name << " holds " << console;
    }
    expect_files_as_in(dir.path(), reference.path());
  }
}

enum class Entry { link_outside, fifo };

struct Obstacle {
  const char* name;
  Entry entry;
  const char* switches;
  int code;
  std::string tail;  // the end of the console output
};

// A work file name that is a link or a FIFO: the run never writes through the
// link nor waits on the FIFO. The new database's name is only taken over; a
// text work file in the way stops the run before the passes, without a reason
// line (there is no system error to tell).
TEST(HostileDirectory, WorkFileNamesTakenByLinksAndFifosAreNotWrittenThrough) {
  const Obstacle cases[] = {
      {"WP.$$$", Entry::link_outside, "", 0, "Renaming files.\r\nDone.\r\n\r\n"},
      {"WP.LST", Entry::link_outside, "/L ", 4,
       lines({"*** ERROR 4: Can't create listing file.", blanks(13) + "WP.LST"})},
      {"WP.LST", Entry::fifo, "/L ", 4, lines({"*** ERROR 4: Can't create listing file.", blanks(13) + "WP.LST"})},
      {"WP.IDX", Entry::fifo, "/X ", 3, lines({"*** ERROR 3: Can't create index file.", blanks(13) + "WP.IDX"})},
      {"HROUTE.FBB", Entry::link_outside, "/H ", 5, lines({"*** ERROR 5: Can't create HROUTE.FBB"})},
      {"HROUTE.FBB", Entry::fifo, "/H ", 5, lines({"*** ERROR 5: Can't create HROUTE.FBB"})},
      {"WP.JNL", Entry::link_outside, "", 6,
       lines({"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.JNL",
              blanks(13) + "not a regular file"})},
      {"WP.JNL", Entry::fifo, "", 6,
       lines({"*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.JNL",
              blanks(13) + "not a regular file"})},
  };
  const std::string db = text_of(database(clean_records()));
  const std::string outside_text = "a file of someone else's\n";
  for (const Obstacle& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + c.name + (c.entry == Entry::fifo ? " a FIFO" : " a link"));
    TempDir dir, elsewhere;
    write_file(dir.file("WP.SYS"), db);
    const std::string outside = elsewhere.file("target");
    if (c.entry == Entry::fifo) {
      ASSERT_EQ(::mkfifo(dir.file(c.name).c_str(), 0644), 0);
    } else {
      write_file(outside, outside_text);
      ASSERT_EQ(::chmod(outside.c_str(), 0604), 0);
      fs::create_symlink(outside, dir.file(c.name));
    }

    std::string out;
    // A run waiting on the FIFO would be ended by timeout with 124.
    const int code = run_in(dir.path(), "timeout 20 " + quivant_command(cat({c.switches, "WP.SYS"})), out);
    EXPECT_EQ(code, c.code) << out;
    EXPECT_TRUE(out.ends_with(c.tail)) << out;
    if (c.entry == Entry::link_outside) {
      EXPECT_EQ(read_file(outside), outside_text);
      EXPECT_EQ(mode_of(outside), 0604);
    }
    if (c.code == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("WP.SYS"))));
      EXPECT_EQ(callsigns(bytes_of(read_file(dir.file("WP.SYS")))),
                (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QD4K"}));
      EXPECT_EQ(read_file(dir.file("WP.W00")), db);
    } else {
      EXPECT_EQ(read_file(dir.file("WP.SYS")), db);
      EXPECT_FALSE(fs::exists(dir.file("WP.W00")));
      const auto kind = fs::symlink_status(dir.file(c.name)).type();
      EXPECT_EQ(kind, c.entry == Entry::fifo ? fs::file_type::fifo : fs::file_type::symlink);
    }
  }
}

// A run killed between making WP.W00 a second name of the database and the
// replacement leaves it so: the next run removes that name, says so, and
// makes WP.W00 the database's backup as usual.
TEST(HostileDirectory, ASecondNameLeftByAnInterruptedRunIsRemoved) {
  const std::string db = text_of(database(mixed_records()));
  TempDir dir, reference;
  write_file(dir.file("WP.SYS"), db);
  write_file(reference.file("WP.SYS"), db);
  fs::create_hard_link(dir.file("WP.SYS"), dir.file("WP.W00"));
  std::string out;
  ASSERT_EQ(run_in(reference.path(), quivant_command("WP.SYS"), out), 0) << out;

  EXPECT_EQ(run_in(dir.path(), quivant_command("WP.SYS"), out), 0) << out;
  EXPECT_NE(out.find("records.\r\n\r\n*** WARNING: Removed a second name of the database left by an interrupted "
                     "run.\r\n" +
                     blanks(13) + "WP.W00\r\nCreating index to database.\r\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Done.\r\n\r\n")) << out;
  EXPECT_NE(inode_of(dir.file("WP.W00")), inode_of(dir.file("WP.SYS")));
  expect_files_as_in(dir.path(), reference.path());
}

// With every generation name taken and the oldest one not a file that can be
// erased, the database cannot be moved aside: it stays as it was, under its
// name, and the new database stays beside it.
TEST(HostileDirectory, EveryGenerationTakenLeavesTheDatabaseInPlace) {
  const std::string db = text_of(database(clean_records()));
  TempDir dir;
  write_file(dir.file("WP.SYS"), db);
  const char* hex = "0123456789ABCDEF";
  std::vector<std::string> generations;
  for (int g = 0; g < 256; ++g) generations.push_back(std::string("WP.W") + hex[g / 16] + hex[g % 16]);
  for (int g = 0; g < 255; ++g) write_file(dir.file(generations[g]), "generation " + std::to_string(g));
  fs::create_directory(dir.file("WP.WFF"));

  std::string out;
  EXPECT_EQ(run_in(dir.path(), quivant_command("WP.SYS"), out), 12) << out;
  EXPECT_TRUE(
      out.ends_with(lines({"Renaming files.", "*** ERROR 12: Can't replace the database.", blanks(13) + "WP.SYS"})))
      << out;
  EXPECT_EQ(out.find("Done."), std::string::npos);
  EXPECT_EQ(read_file(dir.file("WP.SYS")), db);
  for (int g = 0; g < 255; ++g) EXPECT_EQ(read_file(dir.file(generations[g])), "generation " + std::to_string(g));
  EXPECT_TRUE(fs::is_directory(dir.file("WP.WFF")));
  ASSERT_TRUE(fs::exists(dir.file("WP.$$$")));
  EXPECT_EQ(callsigns(bytes_of(read_file(dir.file("WP.$$$")))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QD4K"}));
}

// A console that goes away is no reason to stop: the run goes on to its end.
TEST(HostileDirectory, AConsoleThatGoesAwayDoesNotStopTheRun) {
  const std::string db = stations(20000, 50);
  {
    SCOPED_TRACE("| head -1");
    TempDir dir;
    write_file(dir.file("WP.SYS"), db);
    std::string out;
    const int code = run_in(
        dir.path(), "bash -c \"" + quivant_command("/H /L /X WP.SYS") + " | head -1; exit \\${PIPESTATUS[0]}\"", out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "*** WARNING: No EMS driver loaded.\r\n");
    EXPECT_TRUE(fs::exists(dir.file("WP.W00")));
    EXPECT_EQ(fs::file_size(dir.file("WP.SYS")), 19600u * NARROW_RECORD_SIZE);
  }
  {
    SCOPED_TRACE("a pipe with no reader from the start");
    TempDir dir;
    write_file(dir.file("WP.SYS"), db);
    Child run(dir.path(), quivant_argv({"/H", "/L", "/X", "WP.SYS"}), Child::Output::null, [] {
      int fds[2];
      if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(126);
      ::close(fds[0]);
    });
    EXPECT_EQ(run.finish(), 0);
    EXPECT_TRUE(fs::exists(dir.file("WP.W00")));
    EXPECT_EQ(fs::file_size(dir.file("WP.SYS")), 19600u * NARROW_RECORD_SIZE);
  }
}

// SIGTERM or SIGINT while the records are transferred: the run stops at the
// next record, its message on a line of its own, the erased records it has
// appended taken back and nothing renamed. The run is halted (SIGSTOP) for the
// signal to be sent during the transfer, once erased records have reached
// the file; should the halt come after the last record, the round is
// repeated.
TEST(HostileDirectory, AnInterruptDuringTheTransferLeavesTheDatabaseInPlace) {
  constexpr std::uint64_t kRecords = 300000;
  const std::string db = stations(kRecords, 10);
  const std::string earlier_erased = text_of(database({Rec().call("old1"), Rec().call("old2"), Rec().call("old3")}));
  const std::string marker = "Sorting database - transferring records:\r\n";
  const std::string end_of_transfer = std::to_string(kRecords) + "\r\n";

  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    bool in_time = false;
    for (int round = 0; round < 5 && !in_time; ++round) {
      TempDir dir;
      write_file(dir.file("WP.SYS"), db);
      write_file(dir.file("WP.DEL"), earlier_erased);
      const std::uint64_t inode = inode_of(dir.file("WP.SYS"));

      Child run(dir.path(), quivant_argv({"WP.SYS"}));
      ASSERT_TRUE(run.read_until(marker)) << run.output();
      const std::size_t transfer = run.output().find(marker);
      auto transfer_done = [&] { return run.output().find(end_of_transfer, transfer) != std::string::npos; };
      // Halted once some of its erased records are in the file.
      const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
      while (fs::file_size(dir.file("WP.DEL")) == earlier_erased.size() && !transfer_done() &&
             std::chrono::steady_clock::now() < deadline) {
        run.read_available();
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(run.stop());
      run.read_available();
      in_time = fs::file_size(dir.file("WP.DEL")) > earlier_erased.size() && !transfer_done();
      if (in_time) run.signal(signal);
      run.resume();
      const int code = run.finish();
      if (!in_time) continue;

      const std::string& out = run.output();
      EXPECT_EQ(code, 13) << out;
      EXPECT_TRUE(out.ends_with("\r\n*** ERROR 13: Run interrupted.\r\n"))
          << out.substr(out.size() > 300 ? out.size() - 300 : 0);
      EXPECT_EQ(out.find("Renaming files."), std::string::npos);
      EXPECT_EQ(fs::file_size(dir.file("WP.DEL")), earlier_erased.size());
      EXPECT_TRUE(read_file(dir.file("WP.DEL")) == earlier_erased);
      EXPECT_FALSE(fs::exists(dir.file("WP.W00")));
      EXPECT_EQ(inode_of(dir.file("WP.SYS")), inode);
      EXPECT_TRUE(read_file(dir.file("WP.SYS")) == db);
    }
    EXPECT_TRUE(in_time) << "the run was never caught during its transfer";
  }
}

// Every file the run creates gets the database's permissions, whatever the
// umask would make of them.
TEST(HostileDirectory, CreatedFilesTakeTheDatabasesPermissionsWhateverTheUmask) {
  for (const char* mask : {"077", "000"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    TempDir dir;
    write_file(dir.file("WP.SYS"), text_of(database(mixed_records())));
    ASSERT_EQ(::chmod(dir.file("WP.SYS").c_str(), 0640), 0);
    std::string out;
    ASSERT_EQ(run_in(dir.path(), cat({"umask ", mask, "; exec ", quivant_command("/H /L /X WP.SYS")}), out), 0) << out;
    for (const char* name : {"WP.SYS", "WP.W00", "WP.DEL", "WP.LST", "WP.IDX", "HROUTE.FBB"}) {
      EXPECT_EQ(mode_of(dir.file(name)), 0640) << name;
    }
  }
}

// The raw form of a POSIX access ACL (as the system keeps it in the
// system.posix_acl_access attribute): the owner, the group and user `uid`
// with read and write, the others nothing.
std::string access_acl(std::uint32_t uid) {
  std::string acl;
  auto put16 = [&acl](std::uint16_t v) { acl.append({static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  put32(2);  // version
  const std::uint32_t none = 0xFFFFFFFFu;
  const struct {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, none}, {0x02, 6, uid}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
  for (const auto& e : entries) {
    put16(e.tag);
    put16(e.perm);
    put32(e.id);
  }
  return acl;
}

std::string attribute(const std::string& file, const char* name) {
  const ssize_t size = ::getxattr(file.c_str(), name, nullptr, 0);
  if (size < 0) return "(none: " + std::string(std::strerror(errno)) + ")";
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::getxattr(file.c_str(), name, value.data(), value.size());
  value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return value;
}

// What the board's users need beyond owner and mode (an ACL, a user
// attribute) is on the new database too.
TEST(HostileDirectory, ExtendedAttributesAndAclOfTheDatabaseAreOnTheNewOne) {
  TempDir dir;
  const std::string db = dir.file("WP.SYS");
  write_file(db, text_of(database(mixed_records())));
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  std::vector<std::pair<const char*, std::string>> set;
  if (::setxattr(db.c_str(), "user.board", "x", 1, 0) == 0) set.emplace_back("user.board", "x");
  const std::string acl = access_acl(65534);
  if (::setxattr(db.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0)
    set.emplace_back("system.posix_acl_access", attribute(db, "system.posix_acl_access"));
  if (set.empty()) GTEST_SKIP() << "the file system takes neither user attributes nor ACLs here";
  const int mode = mode_of(db);

  std::string out;
  ASSERT_EQ(run_in(dir.path(), quivant_command("WP.SYS"), out), 0) << out;
  ASSERT_NE(inode_of(db), inode_of(dir.file("WP.W00")));
  for (const auto& [name, value] : set) EXPECT_EQ(attribute(db, name), value) << name;
  EXPECT_EQ(mode_of(db), mode);
  if (set.size() < 2) std::cerr << "only " << set.front().first << " could be set here\n";
}

// Bytes after the last whole record are reported with the database's size
// and are not in the new database.
TEST(HostileDirectory, BytesAfterTheLastWholeRecordAreLeftOut) {
  TempDir dir;
  const std::string db = stations(10) + std::string(60, 'Z');
  write_file(dir.file("WP.SYS"), db);
  std::string out;
  EXPECT_EQ(run_in(dir.path(), quivant_command("WP.SYS"), out), 0) << out;
  EXPECT_NE(out.find("WP Database currently has 10 records.\r\n"
                     "*** WARNING: 60 bytes after the last whole record are left out.\r\n"
                     "There is sufficient conventional RAM to sort "),
            std::string::npos)
      << out;
  EXPECT_EQ(fs::file_size(dir.file("WP.SYS")), 1940u);
  EXPECT_EQ(read_file(dir.file("WP.W00")), db);
  EXPECT_FALSE(fs::exists(dir.file("WP.DEL")));
}

// The disk fills while a progress row is half written: the stop's message
// begins a line of its own right after the row.
TEST(HostileDirectory, AFullDiskDuringAProgressRowStopsOnANewLine) {
  TempDir dir;
  const std::string db = stations(3000) + text_of(database({Rec().call("bad").a_home("BAD.#32.ZZZ.EU")}));
  write_file(dir.file("WP.SYS"), db);
  std::string out;
  EXPECT_EQ(run_in(dir.path(), "trap '' XFSZ; ulimit -f 1; exec " + quivant_command("WP.SYS"), out), 101);
  // Whole rows end in their count; the row the failure cuts short does not.
  static const std::regex half_row(
      "Sorting database - transferring records:\r\n(?:[ .:|]+ +[0-9]+\r\n)* *[.:|]+\r\n"
      "\\*\\*\\* ERROR 101: Disk write error\\.\r\n {13}WP\\.\\$\\$\\$\r\n"
      " {13}File too large\r\n$");
  EXPECT_TRUE(std::regex_search(out, half_row)) << out;
  EXPECT_TRUE(read_file(dir.file("WP.SYS")) == db);
}

}  // namespace
}  // namespace quivant::testing
