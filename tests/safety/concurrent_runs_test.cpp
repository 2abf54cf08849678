// One run per database, on the real program: runs started together on one
// database, a database another program holds open for writing, and a
// database that another program writes to while the run works on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_test_support.hpp"
#include "support/process_helpers.hpp"
#include "support/temp_dir.hpp"
#ifdef QUIVANT_HAVE_WPGEN
#include "wpgen/generator.hpp"
#endif

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stop's lines at the end of a run's output.
std::string stop_lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  bool first = true;
  for (const std::string_view t : texts) {
    out += first ? std::string(t) : blanks(13) + std::string(t);
    out += "\r\n";
    first = false;
  }
  return out;
}

#ifdef QUIVANT_HAVE_WPGEN
void generate(const fs::path& file, std::uint64_t seed, std::uint64_t records) {
  std::string error;
  ASSERT_TRUE(wpgen::write_database(seed, wpgen::Order::random, records, NARROW_RECORD_SIZE, file.string(), error)) << error;
}

// Eight runs wait behind one gate and are let go together. One of them gets
// the database; the others stop with error 9 before they change anything.
// Should the machine be so slow that a run starts only after another ended,
// it sorts again: the files must then be what that many runs one after the
// other leave.
TEST(OneRunPerDatabase, OfEightRunsStartedTogetherOnlyOneWorksOnTheDatabase) {
  TempDir dir, reference;
  generate(dir.path() / "WP.SYS", 41, 300000);
  fs::copy_file(dir.path() / "WP.SYS", reference.path() / "WP.SYS");

  // The same database sorted by one run alone, meanwhile.
  Child alone(reference.path(), quivant_argv({"WP.SYS"}), Child::Output::null);
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  const int gate_in = gate[0];
  std::vector<std::unique_ptr<Child>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::make_unique<Child>(dir.path(), quivant_argv({"WP.SYS"}), Child::Output::pipe, [gate_in] {
      char go;
      while (::read(gate_in, &go, 1) < 0 && errno == EINTR) {
      }
    }));
  ASSERT_EQ(::write(gate[1], "GGGGGGGG", 8), 8);
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<Child*> all;
  for (auto& r : runs) all.push_back(r.get());
  const std::vector<int> codes = Child::finish_all(all);

  int worked = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const std::string& out = runs[i]->output();
    if (codes[i] == 0) {
      ++worked;
      EXPECT_TRUE(out.ends_with("Renaming files.\r\nDone.\r\n\r\n")) << out;
      continue;
    }
    EXPECT_EQ(codes[i], 9) << out;
    // The database, held by a run that worked (or one that has ended since),
    // or the new database of the run that has just renamed it.
    bool named = out.ends_with(stop_lines({"*** ERROR 9: Database is in use by another run.", "WP.$$$"})) ||
                 out.ends_with(kBannerHeading + "Initialising.\r\n" +
                               stop_lines({"*** ERROR 9: Database is in use by another run.", "WP.SYS",
                                           "held by a process this run cannot name"}));
    // The holder by its process id; its name is the program's, or that of
    // the emulator that runs it (qemu-user).
    for (std::size_t j = 0; j < runs.size(); ++j) {
      const std::string holder = stop_lines({"*** ERROR 9: Database is in use by another run.", "WP.SYS",
                                             "held by process " + std::to_string(runs[j]->pid()) + " ("});
      const std::string head = kBannerHeading + "Initialising.\r\n" + holder.substr(0, holder.size() - 2);
      named = named || (codes[j] == 0 && out.find(head) != std::string::npos && out.ends_with(")\r\n"));
    }
    EXPECT_TRUE(named) << out;
  }
  ASSERT_GE(worked, 1);
  if (worked > 1) std::cerr << worked << " of the runs came one after another\n";

  ASSERT_EQ(alone.finish(), 0);
  std::string out;
  for (int i = 1; i < worked; ++i)
    ASSERT_EQ(run_in(reference.path(), std::string("'") + QUIVANT_BINARY + "' WP.SYS", out), 0) << out;
  const std::vector<std::string> names = names_in(reference.path());
  EXPECT_EQ(names_in(dir.path()), names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(bytes_of_file(dir.path() / name) == bytes_of_file(reference.path() / name));
  }
  EXPECT_NE(inode_of(dir.path() / "WP.W00"), inode_of(dir.path() / "WP.SYS"));
}
#endif  // QUIVANT_HAVE_WPGEN

// Waits (boundedly) until `child` runs `program` with descriptor 3 open.
bool runs_with_descriptor_3(const Child& child, const std::string& program) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  for (int i = 0; i < 2000; ++i) {
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == program && fs::exists(proc + "/fd/3")) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A board writing to its database shares it with nobody: the run names the
// process and touches nothing. A program that only reads it is no obstacle.
TEST(OneRunPerDatabase, ADatabaseOpenForWritingInAnotherProgramIsLeftAlone) {
  static const struct {
    const char* how;
    int flags;
    int code;
  } cases[] = {{"read-write", O_RDWR, 10}, {"write-only", O_WRONLY, 10}, {"read-only", O_RDONLY, 0}};
  const auto db = database(mixed_records());
  const std::string db_bytes(db.begin(), db.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    write_file(dir.file("WP.SYS"), db_bytes);
    const std::string path = dir.file("WP.SYS");
    const int flags = c.flags;
    Child holder(dir.path(), {"sleep", "60"}, Child::Output::null, [&path, flags] {
      const int fd = ::open(path.c_str(), flags);
      if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(126);
    });
    ASSERT_TRUE(runs_with_descriptor_3(holder, "sleep"));

    std::string out;
    const int code = run_in(dir.path(), std::string("'") + QUIVANT_BINARY + "' WP.SYS", out);
    EXPECT_EQ(code, c.code) << out;
    if (c.code == 10) {
      EXPECT_TRUE(out.ends_with("Initialising.\r\n" +
                                stop_lines({"*** ERROR 10: Database is open in another program.", "WP.SYS",
                                            "process " + std::to_string(holder.pid()) + " (sleep)"})))
          << out;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"WP.SYS"});
      EXPECT_EQ(read_file(dir.file("WP.SYS")), db_bytes);
    } else {
      EXPECT_TRUE(out.ends_with("Done.\r\n\r\n")) << out;
      EXPECT_EQ(callsigns(bytes_of(read_file(dir.file("WP.SYS")))),
                (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
    }
    holder.signal(SIGKILL);
    EXPECT_EQ(holder.finish(), 128 + SIGKILL);
  }
}

// Any user who can read the database can take its lock, and keep every run
// off it: the run names who holds it (flock(1) and the command it runs share
// the lock; the lower process id is named) and touches nothing.
TEST(OneRunPerDatabase, AProgramThatHoldsTheLockIsNamed) {
  const auto db = database(mixed_records());
  const std::string db_bytes(db.begin(), db.end());
  TempDir dir;
  write_file(dir.file("WP.SYS"), db_bytes);
  Child locker(dir.path(), {"flock", "WP.SYS", "sleep", "60"}, Child::Output::null);
  // Until the lock is taken: flock(1) starts its command only then.
  const std::string children = "/proc/" + std::to_string(locker.pid()) + "/task/" + std::to_string(locker.pid()) +
                               "/children";
  bool locked = false;
  for (int i = 0; i < 2000 && !locked; ++i) {
    std::ifstream in(children);
    std::string child;
    locked = static_cast<bool>(in >> child);
    if (!locked) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(locked) << "flock never started its command";
  std::string out;
  EXPECT_EQ(run_in(dir.path(), std::string("'") + QUIVANT_BINARY + "' WP.SYS", out), 9) << out;
  EXPECT_TRUE(out.ends_with("Initialising.\r\n" +
                            stop_lines({"*** ERROR 9: Database is in use by another run.", "WP.SYS",
                                        "held by process " + std::to_string(locker.pid()) + " (flock)"})))
      << out;
  EXPECT_EQ(read_file(dir.file("WP.SYS")), db_bytes);
  locker.signal(SIGKILL);
}

#ifdef QUIVANT_HAVE_WPGEN
// Another program writes to the database while the run sorts it: the run
// stops with error 11 and leaves the database as that program made it, with
// no generation moved and its erased records taken back. The run is halted
// (SIGSTOP) while it transfers records, the database changed, and the run
// let go; should the halt come too late, after the last record, the round is
// repeated.
TEST(OneRunPerDatabase, ADatabaseChangedDuringTheRunIsNotReplaced) {
  constexpr std::uint64_t kRecords = 300000;
  static const struct {
    const char* change;
    bool append;  // else a record in the middle is rewritten in place
    bool earlier_generation;
  } cases[] = {{"a record appended", true, false}, {"a record rewritten in place", false, true}};
  // Record k, the one rewritten, has 600 clean stations on either side: no
  // correction of the run's own is written near it, before or after.
  constexpr std::size_t k = kRecords / 2;
  TempDir source;
  generate(source.path() / "WP.SYS", 43, kRecords);
  {
    std::string clean;
    for (int n = 0; n < 1200; ++n) {
      const std::string call = {'Q', 'Z', static_cast<char>('0' + n % 10), static_cast<char>('A' + n / 10 % 26),
                                static_cast<char>('A' + n / 260)};
      const auto b = database({Rec::station(call)});
      clean.append(b.begin(), b.end());
    }
    const int fd = ::open((source.path() / "WP.SYS").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, clean.data(), clean.size(), static_cast<off_t>((k - 600) * NARROW_RECORD_SIZE)),
              static_cast<ssize_t>(clean.size()));
    ::close(fd);
  }
  const std::string marker = "Sorting database - transferring records:\r\n";
  const std::string end_of_transfer = std::to_string(kRecords) + "\r\n";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    bool changed_in_time = false;
    for (int round = 0; round < 5 && !changed_in_time; ++round) {
      TempDir dir;
      const fs::path db = dir.path() / "WP.SYS";
      fs::copy_file(source.path() / "WP.SYS", db);
      const std::string old_generation = "the previous database";
      if (c.earlier_generation) write_file(dir.file("WP.W00"), old_generation);
      const std::uint64_t inode = inode_of(db);

      Child run(dir.path(), quivant_argv({"WP.SYS"}));
      ASSERT_TRUE(run.read_until(marker)) << run.output();
      ASSERT_TRUE(run.stop());
      run.read_available();
      const std::string transfer = run.output().substr(run.output().find(marker) + marker.size());
      if (transfer.find(end_of_transfer) != std::string::npos) {
        run.resume();
        EXPECT_EQ(run.finish(), 0);
        continue;  // too late: every record was through
      }
      changed_in_time = true;

      const off_t size = static_cast<off_t>(fs::file_size(db));
      const off_t at = static_cast<off_t>(k * NARROW_RECORD_SIZE);
      std::string record(NARROW_RECORD_SIZE, '\0');
      {
        const int fd = ::open(db.c_str(), c.append ? (O_WRONLY | O_APPEND) : O_RDWR);
        ASSERT_GE(fd, 0);
        if (c.append) {
          const auto r = database({Rec::station("QZ9ZZZ")});
          record.assign(r.begin(), r.end());
          ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        } else {
          ASSERT_EQ(::pread(fd, record.data(), record.size(), at), 194);
          record[7] = record[7] == 'X' ? 'Y' : 'X';
          ASSERT_EQ(::pwrite(fd, record.data(), record.size(), at), 194);
        }
        ::close(fd);
      }
      run.resume();
      const int code = run.finish();

      EXPECT_EQ(code, 11) << run.output();
      EXPECT_TRUE(run.output().ends_with(stop_lines({"*** ERROR 11: Database was changed during the run.", "WP.SYS"})))
          << run.output().substr(run.output().size() > 400 ? run.output().size() - 400 : 0);
      EXPECT_EQ(run.output().find("Renaming files."), std::string::npos);
      EXPECT_EQ(inode_of(db), inode);
      const std::string now = bytes_of_file(db);
      if (c.append) {
        ASSERT_EQ(now.size(), static_cast<std::size_t>(size) + NARROW_RECORD_SIZE);
        EXPECT_TRUE(now.ends_with(record));
      } else {
        ASSERT_EQ(now.size(), static_cast<std::size_t>(size));
        EXPECT_TRUE(now.compare(k * NARROW_RECORD_SIZE, NARROW_RECORD_SIZE, record) == 0);
      }
      if (c.earlier_generation) {
        EXPECT_EQ(read_file(dir.file("WP.W00")), old_generation);
      } else {
        EXPECT_FALSE(fs::exists(dir.path() / "WP.W00"));
      }
      EXPECT_FALSE(fs::exists(dir.path() / "WP.W01"));
      if (fs::exists(dir.path() / "WP.DEL")) {
        EXPECT_EQ(fs::file_size(dir.path() / "WP.DEL"), 0u);
      }
    }
    EXPECT_TRUE(changed_in_time) << "the run was never caught during its transfer";
  }
}
#endif  // QUIVANT_HAVE_WPGEN

}  // namespace
}  // namespace quivant::testing
