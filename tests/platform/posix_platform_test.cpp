// The real POSIX platform, inside a temporary directory.

#include "platform/posix_platform.hpp"
#include "support/platform_shorthands.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "platform/posix_memory.hpp"
#include "driver/driver_test_support.hpp"
#include "support/failing_calls.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

namespace fs = std::filesystem;

// Two record sizes, neither of which divides a power of two, so records straddle the boundaries of
// any power-of-two block. Running the file tests with both also shows arithmetic that is tied to
// one size.
constexpr std::size_t kRecord = 194;
constexpr std::size_t kWideRecord = 202;

// A record of `size` bytes whose every byte is `tag`.
std::vector<std::uint8_t> record_of(std::uint8_t tag, std::size_t size = kRecord) {
  return std::vector<std::uint8_t>(size, tag);
}

// One record of kRecord bytes per tag, in the order given: the whole content a file of narrow
// records should have. It does not serve for kWideRecord.
std::string records_text(std::initializer_list<std::uint8_t> tags) {
  std::string out;
  for (const std::uint8_t t : tags) out.append(kRecord, static_cast<char>(t));
  return out;
}

// Each test gets a fixture of its own, and so an empty directory and a new platform. The order of
// the members matters: `platform_` is built from `argv_`, which points at `program_`, so both must
// be declared before it. `dir_` comes first and is therefore destroyed last.
class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() : platform_(1, argv_) {}

  std::string file(const std::string& name) const { return dir_.file(name); }
  // symlink_status looks at the name itself, so a symbolic link whose target is gone still counts
  // as existing. Following the link would hide a leftover name.
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(file(name))); }
  std::string text(const std::string& name) const { return read_file(file(name)); }

  // Writes the bytes with plain file calls and opens them through the platform. The check inside
  // is an EXPECT because an ASSERT cannot be used in a function that returns a value; the caller
  // must therefore test the pointer before using it.
  std::unique_ptr<RecordFile> open_with(const std::string& name, const std::string& bytes,
                                        std::size_t record_size = kRecord) {
    write_file(file(name), bytes);
    auto f = open_record_file(platform_, file(name), record_size);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // The tag of the record at the current position, or -1 if it cannot be
  // read; -2 if its bytes are not all the same.
  static int read_tag(RecordFile& f) {
    // A successful read moves the position on by one record, so repeated calls walk through the
    // file.
    std::vector<std::uint8_t> b(f.record_size());
    if (!f.read(b)) return -1;
    const std::uint8_t tag = b.front();
    // A read at a wrong offset mixes the bytes of two neighbouring records and gives -2 when their
    // tags differ. Tags lie in 0 to 255, so the two negative answers cannot be taken for one.
    return std::all_of(b.begin(), b.end(), [tag](std::uint8_t x) { return x == tag; }) ? tag : -2;
  }

  TempDir dir_;
  // Seven letters and the terminating zero fill the array exactly. It is writable because argv
  // holds pointers to non-const char.
  char program_[8] = "quivant";
  char* argv_[2] = {program_, nullptr};
  PosixPlatform platform_;
};

// Covers the four combinations of source and target. With both present the call must fail and
// leave both texts as they were, where a plain rename(2) would have replaced the target.
TEST_F(PosixPlatformTest, RenameNeverReplacesAnExistingFile) {
  static const struct {
    bool source, target, renamed;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "source " << c.source << ", target " << c.target);
    // fs::remove reports a missing file by returning false and does not throw, so clearing both
    // names is fine in the first round too.
    fs::remove(file("A"));
    fs::remove(file("B"));
    if (c.source) write_file(file("A"), "from");
    if (c.target) write_file(file("B"), "kept");
    EXPECT_EQ(platform_.rename(file("A"), file("B")), c.renamed);
    if (c.renamed) {
      EXPECT_FALSE(exists("A"));
      EXPECT_EQ(text("B"), "from");
    } else {
      EXPECT_EQ(exists("A"), c.source);
      if (c.source) {
        EXPECT_EQ(text("A"), "from");
      }
      EXPECT_EQ(exists("B"), c.target);
      if (c.target) {
        EXPECT_EQ(text("B"), "kept");
      }
    }
  }
}

// Once linked, the two names are one file. A taken target or a missing source makes the call fail,
// and neither failure may change or create the target.
TEST_F(PosixPlatformTest, LinkGivesASecondNameAndFailsWhereRenameWould) {
  write_file(file("WP.SYS"), "database");
  ASSERT_EQ(platform_.link(file("WP.SYS"), file("WP.W00")), LinkResult::done);
  EXPECT_TRUE(platform_.same_file(file("WP.SYS"), file("WP.W00")));
  EXPECT_EQ(text("WP.W00"), "database");

  write_file(file("WP.W01"), "backup");
  EXPECT_EQ(platform_.link(file("WP.SYS"), file("WP.W01")), LinkResult::failed);
  EXPECT_EQ(text("WP.W01"), "backup");
  EXPECT_FALSE(platform_.same_file(file("WP.SYS"), file("WP.W01")));
  EXPECT_EQ(platform_.link(file("MISSING"), file("WP.W02")), LinkResult::failed);
  EXPECT_FALSE(exists("WP.W02"));
}

// A chain of links resolves to the file it names for up to 40 links; with a
// 41st the system's reason for a loop.
TEST_F(PosixPlatformTest, ResolveLinksFollowsFortyLinksAndNoMore) {
  write_file(file("wp.sys"), "database");
  static const struct {
    int links;
    bool ok;
  } cases[] = {{1, true}, {40, true}, {41, false}, {42, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.links << " links");
    // The number of links is part of each name, as in C40-1, so the chains built in this one
    // directory do not run into each other.
    const std::string chain = cat({"C", std::to_string(c.links), "-"});
    // Link n names link n + 1 and the last one names wp.sys: for two links, C2-1 points to C2-2
    // and that to wp.sys. The targets are relative, so each has to be taken from the directory
    // that holds the link.
    for (int n = 1; n <= c.links; ++n)
      fs::create_symlink(n == c.links ? std::string("wp.sys") : cat({chain, std::to_string(n + 1)}),
                         file(cat({chain, std::to_string(n)})));
    const ResolvedName resolved = platform_.resolve_links(file(cat({chain, "1"})));
    EXPECT_EQ(resolved.ok, c.ok) << resolved.reason;
    if (c.ok) {
      // The answer is the full path in the temporary directory, although the last link holds just
      // "wp.sys".
      EXPECT_EQ(resolved.path, file("wp.sys"));
    } else {
      // The text the C library gives for ELOOP.
      EXPECT_EQ(resolved.reason, "Too many levels of symbolic links");
    }
  }
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The system calls that make a second name of a file.
std::vector<FailingCall> links_failing_with(int error) {
  // A link can reach the kernel through either call, so both have to fail. Some architectures,
  // such as arm64, have no plain link call, hence the test for the macro.
  std::vector<FailingCall> calls = {{__NR_linkat, error}};
#ifdef __NR_link
  calls.push_back({__NR_link, error});
#endif
  return calls;
}

// What each answer of the system to a second name means: a file system
// without hard links (vfat and exFAT give EPERM, others EOPNOTSUPP or
// ENOSYS) is told from a link that failed.
TEST_F(PosixPlatformTest, LinkTellsAFileSystemWithoutHardLinksByItsErrno) {
  write_file(file("WP.SYS"), "database");
  static const struct {
    int error;
    const char* name;
    LinkResult result;
  } cases[] = {
      {EPERM, "EPERM", LinkResult::unsupported},   {EOPNOTSUPP, "EOPNOTSUPP", LinkResult::unsupported},
      {ENOSYS, "ENOSYS", LinkResult::unsupported}, {EEXIST, "EEXIST", LinkResult::failed},
      {ENOENT, "ENOENT", LinkResult::failed},      {EACCES, "EACCES", LinkResult::failed},
      {EMLINK, "EMLINK", LinkResult::failed},      {EXDEV, "EXDEV", LinkResult::failed},
      {EIO, "EIO", LinkResult::failed},
  };
  // The error comes from the filter and not from the directory: EEXIST is reported although WP.W00
  // does not exist. The table thus tests how an errno is translated, not how it arises.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = exit_code_with_failing_calls(links_failing_with(c.error), [&] {
      // The child can hand back just an exit code. Adding 10 keeps the LinkResult values away from
      // small codes such as 0, 1 and 2, with which a process may end for other reasons.
      return 10 + static_cast<int>(platform_.link(file("WP.SYS"), file("WP.W00")));
    });
    // An empty result means that the filter could not be set up, so nothing was tested. The skip
    // leaves the whole test, not just this case.
    if (!code) GTEST_SKIP() << "no seccomp filter for a child here";
    EXPECT_EQ(*code, 10 + static_cast<int>(c.result));
  }
  // Checked once after the loop, since a name left by any of the cases would still be there.
  EXPECT_FALSE(exists("WP.W00"));
}

// A whole run in a directory whose file system gives EPERM for every link,
// as vfat and exFAT do: the old database is copied to WP.W00 and the run
// ends with "Done.". Only the run's own process is in its /proc, so that no
// board on the machine reaches the run.
TEST_F(PosixPlatformTest, ARunWhereLinksGiveEpermKeepsTheOldDatabaseThroughACopy) {
  write_file(file("WP.SYS"), text_of(database(mixed_records())));
  const std::string out = file("console.txt");
  // The run happens in a child, so the filter, the redirected output and the changed directory do
  // not touch the test process.
  const auto code = exit_code_with_failing_calls(
      links_failing_with(EPERM),
      [&] {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The run's standard output goes to the file, and the working directory becomes the
        // temporary one because the parameter is the bare name WP.SYS. dup2 clears the
        // close-on-exec flag on the new descriptor. A failed setup ends with 2, which the check
        // for 0 below reports.
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::chdir(dir_.path().c_str()) != 0) return 2;
        char name[] = "WP.SYS";
        char* argv[] = {program_, name, nullptr};
        // A platform of its own, because the fixture's was built with the program name alone and
        // would not pass WP.SYS on.
        PosixPlatform platform(2, argv);
        return run(platform);
      },
      true);
  if (!code) GTEST_SKIP() << "no seccomp filter or namespaces for a child here";
  const std::string console = text("console.txt");
  EXPECT_EQ(*code, 0) << console;
  EXPECT_TRUE(console.ends_with("Renaming files.\r\nDone.\r\n\r\n")) << console;
  // The copy is compared with the corrected records, not with the bytes written at the start.
  EXPECT_EQ(text("WP.W00"), text_of(database(mixed_records_corrected())));
  // The new database is checked by its callsigns, in this order.
  EXPECT_EQ(callsigns(bytes_of(text("WP.SYS"))), (std::vector<std::string>{"QA1XYZ", "QB7ZZ", "QC3ABC"}));
  EXPECT_FALSE(exists("WP.W$$"));
  // Neither working name may be left behind after a run that succeeds.
  EXPECT_FALSE(exists("WP.$$$"));
}

// A copy or a directory whose fsync fails is not durable: the copy is
// refused and removed, the directory's sync fails with the system's reason.
TEST_F(PosixPlatformTest, CopyAndDirectorySyncFailWhenTheirFsyncFails) {
  write_file(file("WP.SYS"), records_text({1, 2, 3}));
  // The filter fails fsync alone, so this also requires that both functions sync through that
  // call; one that used fdatasync would succeed and be reported.
  const auto code = exit_code_with_failing_calls({{__NR_fsync, EIO}}, [&] {
    // Each fault sets a bit of its own, so one exit code can carry several: 5 means that the copy
    // was taken (1) and the directory sync was taken (4).
    int failures = 0;
    if (platform_.copy_file(file("WP.SYS"), file("WP.W$$"))) failures |= 1;
    if (exists("WP.W$$")) failures |= 2;
    std::string reason;
    // The argument is the name of a file, and the directory that holds it is the one synced.
    if (platform_.sync_directory(file("WP.SYS"), reason)) failures |= 4;
    if (reason != "Input/output error") failures |= 8;
    return failures;
  });
  if (!code) GTEST_SKIP() << "no seccomp filter for a child here";
  EXPECT_EQ(*code, 0) << "1: the copy was taken, 2: it was left, 4: the sync was taken, 8: another reason";
  // Without the fault both work.
  ASSERT_TRUE(platform_.copy_file(file("WP.SYS"), file("WP.W$$")));
  EXPECT_EQ(text("WP.W$$"), records_text({1, 2, 3}));
  std::string reason;
  EXPECT_TRUE(platform_.sync_directory(file("WP.SYS"), reason)) << reason;
}

TEST_F(PosixPlatformTest, ReplaceRenamesOntoAnExistingName) {
  write_file(file("WP.SYS"), "old");
  write_file(file("WP.$$$"), "new");
  // The second name keeps hold of the old file. If replace wrote into the existing file instead of
  // moving the name, WP.W00 would read "new" below.
  ASSERT_EQ(platform_.link(file("WP.SYS"), file("WP.W00")), LinkResult::done);
  EXPECT_TRUE(platform_.replace(file("WP.$$$"), file("WP.SYS")));
  EXPECT_EQ(text("WP.SYS"), "new");
  EXPECT_EQ(text("WP.W00"), "old");
  EXPECT_FALSE(exists("WP.$$$"));
  // The source is gone by now, so the second call must fail and leave the target untouched.
  EXPECT_FALSE(platform_.replace(file("WP.$$$"), file("WP.SYS")));
  EXPECT_EQ(text("WP.SYS"), "new");
}

TEST_F(PosixPlatformTest, SameFileFollowsHardAndSymbolicLinks) {
  // A and B hold equal text but are two files, so a comparison by content would give the wrong
  // answer for them.
  write_file(file("A"), "same");
  write_file(file("B"), "same");
  fs::create_hard_link(file("A"), file("hard"));
  fs::create_symlink(file("A"), file("soft"));
  fs::create_symlink("soft", file("soft2"));
  fs::create_symlink(file("gone"), file("dangling"));
  // A name that leads to no file is the same as nothing, not even itself: "gone" with "gone" is
  // false, and so is a dangling link with its missing target.
  static const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"A", "A", true},         {"A", "hard", true},     {"hard", "A", true},  {"A", "soft", true},
      {"soft2", "hard", true},  {"A", "B", false},       {"A", "gone", false}, {"gone", "gone", false},
      {"dangling", "gone", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_.same_file(file(c.a), file(c.b)), c.same) << c.a << " " << c.b;
}

// The other hard link keeps the content, and a second erase of the same name fails because there
// is nothing left to remove.
TEST_F(PosixPlatformTest, EraseRemovesOneNameOnly) {
  write_file(file("A"), "x");
  fs::create_hard_link(file("A"), file("B"));
  EXPECT_TRUE(platform_.erase(file("A")));
  EXPECT_FALSE(exists("A"));
  EXPECT_EQ(text("B"), "x");
  EXPECT_FALSE(platform_.erase(file("A")));
}

TEST_F(PosixPlatformTest, OpenNeedsAnExistingWritableFile) {
  EXPECT_EQ(open_record_file(platform_, file("missing"), kRecord), nullptr);
  fs::create_directory(file("dir"));
  EXPECT_EQ(open_record_file(platform_, file("dir"), kRecord), nullptr);
  EXPECT_EQ(create_record_file(platform_, file("dir"), kRecord), nullptr);
  EXPECT_EQ(create_text_file(platform_, file("dir")), nullptr);
  // Missing parent directories are not made; the call fails instead.
  EXPECT_EQ(create_record_file(platform_, file("no/such/dir/WP.$$$"), kRecord), nullptr);
  // Root may write to a file whatever its permission bits say, so the read-only case means
  // something for other users alone.
  if (::geteuid() != 0) {
    write_file(file("ro"), records_text({1}));
    ::chmod(file("ro").c_str(), 0444);
    EXPECT_EQ(open_record_file(platform_, file("ro"), kRecord), nullptr);
  }
}

TEST_F(PosixPlatformTest, CreateEmptiesAnExistingFile) {
  write_file(file("WP.$$$"), records_text({1, 2, 3}));
  auto f = create_record_file(platform_, file("WP.$$$"), kRecord);
  ASSERT_NE(f, nullptr);
  // The file is emptied when it is created, before anything is written.
  EXPECT_EQ(f->size(), 0);
  EXPECT_EQ(f->name(), file("WP.$$$"));
  ASSERT_TRUE(f->write(record_of(9)));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(text("WP.$$$"), records_text({9}));

  // The old text is longer than the new one. If it were not cut off, its end would follow
  // "Finished." in the result.
  write_file(file("WP.LST"), "an old listing that is longer");
  auto t = create_text_file(platform_, file("WP.LST"));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->write("Finished.\r\n"));
  // An empty write succeeds and adds nothing.
  ASSERT_TRUE(t->write(""));
  ASSERT_TRUE(t->close());
  EXPECT_EQ(text("WP.LST"), "Finished.\r\n");
}

// The size is the byte count divided by the record size, rounded down: three records of 194 bytes
// and a tail of 193 make 775 bytes and still count as 3.
TEST_F(PosixPlatformTest, SizeCountsWholeRecordsAndAPartialTailIsNeverRead) {
  static const struct {
    std::size_t size, records, tail;
  } cases[] = {{kRecord, 0, 0},       {kRecord, 0, 193},     {kRecord, 1, 0},       {kRecord, 3, 1},
               {kRecord, 3, 100},     {kRecord, 3, 193},     {kRecord, 600, 50},    {kWideRecord, 0, 201},
               {kWideRecord, 1, 0},   {kWideRecord, 3, 194}, {kWideRecord, 3, 201}, {kWideRecord, 600, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.records << " records of " << c.size << " bytes, a tail of " << c.tail);
    std::string bytes;
    // The tags repeat after 251 records, which does not line up with powers of two. Record 512 has
    // tag 10 where record 0 has 0, so reading a wrong block shows.
    for (std::size_t n = 0; n < c.records; ++n) bytes.append(c.size, static_cast<char>(n % 251));
    bytes.append(c.tail, 'Z');
    auto f = open_with("WP.SYS", bytes, c.size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size(), static_cast<std::int64_t>(c.records));
    // Sequentially to the end, then a read that fails and does not advance.
    for (std::size_t n = 0; n < c.records; ++n) ASSERT_EQ(read_tag(*f), static_cast<int>(n % 251)) << n;
    EXPECT_EQ(read_tag(*f), -1);
    // A failed read leaves the position at the end and does not step over the tail.
    EXPECT_EQ(f->position(), static_cast<std::int64_t>(c.records));
    // The same by number.
    f->seek(static_cast<std::int64_t>(c.records));
    EXPECT_EQ(read_tag(*f), -1);
    // Without records there is no last one, and the seek would go to -1.
    if (c.records > 0) {
      f->seek(static_cast<std::int64_t>(c.records) - 1);
      EXPECT_EQ(read_tag(*f), static_cast<int>((c.records - 1) % 251));
    }
    // By number on a fresh file, with nothing read ahead.
    auto g = open_record_file(platform_, file("WP.SYS"), c.size);
    ASSERT_NE(g, nullptr);
    g->seek(static_cast<std::int64_t>(c.records));
    EXPECT_EQ(read_tag(*g), -1);
    EXPECT_EQ(g->position(), static_cast<std::int64_t>(c.records));
    if (c.records > 1) {
      g->seek(static_cast<std::int64_t>(c.records) - 1);
      EXPECT_EQ(read_tag(*g), static_cast<int>((c.records - 1) % 251));
      // The read after the last record must fail here as well, and not return the tail.
      EXPECT_EQ(read_tag(*g), -1);
    }
  }
}

// The reads go backwards, forwards and to the same record twice. A record's tag is its number plus
// 10, and after each read the position is one past that record.
TEST_F(PosixPlatformTest, ReadByNumberPositionsFirst) {
  auto f = open_with("WP.SYS", records_text({10, 11, 12, 13, 14}));
  ASSERT_NE(f, nullptr);
  static const struct {
    std::int64_t at;
    int tag;
  } reads[] = {{3, 13}, {0, 10}, {4, 14}, {1, 11}, {1, 11}, {2, 12}};
  for (const auto& r : reads) {
    f->seek(r.at);
    EXPECT_EQ(read_tag(*f), r.tag) << r.at;
    EXPECT_EQ(f->position(), r.at + 1);
  }
  // Sequential from where the last read left off.
  EXPECT_EQ(read_tag(*f), 13);
  // The loop ended on record 2, so these two reads give records 3 and 4, with tags 13 and 14.
  EXPECT_EQ(read_tag(*f), 14);
}

TEST_F(PosixPlatformTest, WriteInTheMiddleOfSequentialReadingIsSeenByLaterReads) {
  // More records than one read-ahead holds, so the reading crosses windows.
  constexpr std::int64_t kRecords = 1300;
  for (const std::size_t size : {kRecord, kWideRecord}) {
    SCOPED_TRACE(::testing::Message() << size << "-byte records");
    std::string bytes;
    // The original tags stay below 100 and the rewritten ones start at 200, so a stale record
    // cannot pass for a new one.
    for (std::int64_t n = 0; n < kRecords; ++n) bytes.append(size, static_cast<char>(n % 100));
    auto f = open_with("WP.SYS", bytes, size);
    ASSERT_NE(f, nullptr);

    // A model of the file, kept in step by `rewrite` and compared with each read and with the
    // final bytes.
    std::vector<int> expected(kRecords);
    for (std::int64_t n = 0; n < kRecords; ++n) expected[static_cast<std::size_t>(n)] = static_cast<int>(n % 100);
    // Leaves the position one past record n, so a caller that wants to read on from elsewhere must
    // seek. An ASSERT that fails here leaves just the lambda, before the model is changed.
    const auto rewrite = [&](std::int64_t n, int tag) {
      f->seek(n);
      ASSERT_TRUE(f->write(record_of(static_cast<std::uint8_t>(tag), size)));
      expected[static_cast<std::size_t>(n)] = tag;
    };

    for (std::int64_t n = 0; n < kRecords; ++n) {
      ASSERT_EQ(read_tag(*f), expected[static_cast<std::size_t>(n)]) << n;
      // Records 3, 10, 17 and so on. None of 300, 700 and 1299 leaves a remainder of 3, so the
      // tags 201 to 203 given to them below are not overwritten when the loop gets there.
      if (n % 7 == 3) {
        // The record just read, rewritten in place: reading goes on after it.
        rewrite(n, 200);
        ASSERT_EQ(f->position(), n + 1);
      }
      if (n == 100) {
        rewrite(300, 201);   // ahead, inside the current read-ahead
        rewrite(700, 202);   // ahead, beyond it
        rewrite(1299, 203);  // the last record
        // The last rewrite left the position at 1300, past the end; without this seek the next
        // read would fail.
        f->seek(n + 1);
      }
    }
    EXPECT_EQ(read_tag(*f), -1);
    // From record 1299 down to 12 in steps of 13, which meets both rewritten and untouched records
    // and moves against the direction of reading ahead.
    for (std::int64_t n = kRecords - 1; n >= 0; n -= 13) {
      f->seek(n);
      EXPECT_EQ(read_tag(*f), expected[static_cast<std::size_t>(n)]) << n;
    }
    ASSERT_TRUE(f->close());

    const std::string after = text("WP.SYS");
    // Rewriting in place must not lengthen the file: 1300 records of 194 bytes stay 252,200 bytes.
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kRecords) * size);
    for (std::size_t n = 0; n < static_cast<std::size_t>(kRecords); ++n)
      ASSERT_EQ(after.substr(n * size, size), std::string(size, static_cast<char>(expected[n]))) << n;
  }
}

TEST_F(PosixPlatformTest, WritesInsideTheReadAheadAllReachTheFile) {
  // The home BBS check rewrites records by number, in any order.
  auto f = open_with("WP.SYS", records_text({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_NE(f, nullptr);
  // This first read lets the file object read ahead, so the writes that follow fall on records it
  // may already hold.
  EXPECT_EQ(read_tag(*f), 0);
  for (const std::int64_t at : {8, 3, 5, 1, 9}) {
    f->seek(at);
    ASSERT_TRUE(f->write(record_of(static_cast<std::uint8_t>(100 + at))));
  }
  f->seek(1);
  // Record 1 comes back with its new tag and record 2, which was not written, with its old one.
  EXPECT_EQ(read_tag(*f), 101);
  EXPECT_EQ(read_tag(*f), 2);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(text("WP.SYS"), records_text({0, 101, 2, 103, 4, 105, 6, 7, 108, 109}));
}

TEST_F(PosixPlatformTest, BufferedWritesAreSeenBySizeAndReads) {
  auto f = create_record_file(platform_, file("WP.$$$"), kRecord);
  ASSERT_NE(f, nullptr);
  for (int n = 0; n < 1100; ++n) ASSERT_TRUE(f->write(record_of(static_cast<std::uint8_t>(n % 256))));
  EXPECT_EQ(f->position(), 1100);
  // Size and position count the records written so far, whether or not they have reached the disk.
  EXPECT_EQ(f->size(), 1100);
  f->seek(1099);
  // 1099 % 256 is 75, the tag of the last record written.
  EXPECT_EQ(read_tag(*f), 1099 % 256);
  // Writes out of order all land.
  for (const std::int64_t at : {5, 2, 3, 1100, 0}) {
    f->seek(at);
    // Number 1100 is one past the last record, so that write makes the file longer while the
    // others replace. The tags come to 245, 248, 247, 150 and 250 in the order of the list; for
    // 1100 it is 250 - 1100 % 200 = 150.
    ASSERT_TRUE(f->write(record_of(static_cast<std::uint8_t>(250 - at % 200))));
  }
  f->seek(2);
  EXPECT_EQ(read_tag(*f), 248);
  EXPECT_EQ(read_tag(*f), 247);
  EXPECT_EQ(f->size(), 1101);
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(f->close());
  const std::string after = text("WP.$$$");
  // 1101 records of 194 bytes, 213,594 in all: the writes out of order left no gap and no double.
  ASSERT_EQ(after.size(), 1101 * kRecord);
  EXPECT_EQ(static_cast<unsigned char>(after[0]), 250);
  EXPECT_EQ(static_cast<unsigned char>(after[5 * kRecord]), 245);
  EXPECT_EQ(static_cast<unsigned char>(after[1100 * kRecord]), 150);
  EXPECT_EQ(static_cast<unsigned char>(after[1099 * kRecord]), 1099 % 256);
}

TEST_F(PosixPlatformTest, WritesAtTheEndAppendAfterTheWholeRecords) {
  // 582 bytes of records and 7 of tail. The size is 3, so the next write starts at byte 582 and
  // covers the tail, and the file ends as five whole records.
  auto f = open_with("WP.DEL", records_text({1, 2, 3}) + "partial");
  ASSERT_NE(f, nullptr);
  const std::int64_t n = f->size();
  f->seek(n);
  ASSERT_TRUE(f->write(record_of(4)));
  ASSERT_TRUE(f->write(record_of(5)));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(text("WP.DEL"), records_text({1, 2, 3, 4, 5}));
}

TEST_F(PosixPlatformTest, DestroyingAFileWritesWhatItHolds) {
  {
    // Neither file is closed by hand. Leaving the block destroys both, and the destructors have to
    // write what is still buffered. They can return no result, so a caller that must know whether
    // the data was written needs close().
    auto f = create_record_file(platform_, file("WP.$$$"), kRecord);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->write(record_of(7)));
    auto t = create_text_file(platform_, file("WP.LST"));
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->write("heading\r\n"));
  }
  EXPECT_EQ(text("WP.$$$"), records_text({7}));
  EXPECT_EQ(text("WP.LST"), "heading\r\n");
}

// A file the run creates has the database's permission bits from its first
// byte, whatever the umask; an existing file that is emptied keeps its own.
TEST_F(PosixPlatformTest, NewFilesGetTheOwnersPermissionBitsWhateverTheUmask) {
  // A umask of 077 would take the group and other bits from 0640 and 0604 if the mode went through
  // open alone; 000 takes none and shows that no extra bits slip in.
  for (const mode_t mask : {mode_t{077}, mode_t{000}}) {
    // The umask belongs to the whole process, so the old one is kept and put back after the modes
    // have been tried.
    const mode_t saved = ::umask(mask);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
      SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask << ", mode " << mode);
      // The owner is the test's own user and group, which needs no privilege to set.
      const FileOwner owner{static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), mode};
      const std::string records = file("new.$$$"), text = file("new.LST");
      // Both names must be new in each round; a file left from the round before would keep the
      // mode it had.
      fs::remove(records);
      fs::remove(text);
      const auto r = platform_.create_records(records, kRecord, owner, true);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r.created);
      const auto t = platform_.create_text(text, owner);
      ASSERT_TRUE(t);
      for (const std::string& name : {records, text}) {
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission bits with
        // set-user-ID, set-group-ID and sticky.
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
        EXPECT_EQ(st.st_uid, ::geteuid());
      }
    }
    ::umask(saved);
  }
  write_file(file("old.LST"), "old");
  // Set by chmod, since the mode that write_file leaves depends on the umask.
  ASSERT_EQ(::chmod(file("old.LST").c_str(), 0604), 0);
  // This mode differs from the file's, so applying it to an existing file would show in the check
  // for 0604.
  const auto t = platform_.create_text(file("old.LST"), FileOwner{0, 0, 0600});
  ASSERT_TRUE(t);
  EXPECT_FALSE(t.created);
  struct stat st {};
  ASSERT_EQ(::stat(file("old.LST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // The old text is gone although nothing has been written yet.
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(PosixPlatformTest, StartUpServicesPassAndNameTheProgram) {
  EXPECT_GE(platform_.os_major_version(), 3);
  EXPECT_EQ(platform_.overlay_init(platform_.parameters()[0]), 0);
  EXPECT_EQ(platform_.overlay_ems(), EmsResult::no_driver);
  ASSERT_EQ(platform_.parameters().size(), 1u);
  // The fixture passes the bare word "quivant", yet the first parameter is an absolute path to a
  // file that exists. It is thus found by other means than argv[0].
  EXPECT_TRUE(fs::path(platform_.parameters()[0]).is_absolute());
  EXPECT_TRUE(fs::exists(platform_.parameters()[0]));
  std::string reason;
  EXPECT_TRUE(platform_.sync_directory(file("WP.SYS"), reason)) << reason;
}

// The count of 4 leaves out the closing null pointer. The empty parameter has to survive as one of
// its own, and "/L" is passed on unchanged although it looks like a path.
TEST_F(PosixPlatformTest, ParametersAreTheCommandLineAsTyped) {
  char a[] = "/L", b[] = "/var/ax25/fbb/wp/wp.sys", c[] = "";
  char* argv[] = {program_, a, b, c, nullptr};
  PosixPlatform p(4, argv);
  ASSERT_EQ(p.parameters().size(), 4u);
  EXPECT_EQ(p.parameters()[1], "/L");
  EXPECT_EQ(p.parameters()[2], "/var/ax25/fbb/wp/wp.sys");
  EXPECT_EQ(p.parameters()[3], "");
}

TEST_F(PosixPlatformTest, TodayIsTheLocalDate) {
  const std::string today = platform_.today();
  EXPECT_TRUE(std::regex_match(today, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << today;
  const std::time_t now = std::time(nullptr);
  // The expected date is worked out in local time. In UTC it would be another day for some hours
  // in most time zones.
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  EXPECT_EQ(today, buf);
}

TEST(PosixFreeMemory, IsANonNegative32BitCount) {
  // Without an argument the function reads the machine's real sources, so just the range can be
  // checked.
  const std::int32_t free = posix_free_memory();
  EXPECT_GE(free, 0);
  EXPECT_LE(free, std::numeric_limits<std::int32_t>::max());
  // A platform can be built with no arguments at all and a null argv.
  PosixPlatform platform(0, nullptr);
  EXPECT_GE(platform.free_heap(), 0);
}

// The limit is the address space in use plus 67,108,864 bytes, so at most that much may be
// reported. With a VmSize of 10000 kB it would be 10,240,000 + 67,108,864 = 77,348,864. Exit code
// 2 says that the limit could not be set and 1 that the figure was out of range; both fail the
// test.
TEST(PosixFreeMemoryDeathTest, StaysUnderTheAddressSpaceLimit) {
  // In a child process: the limit stays with it.
  EXPECT_EXIT(
      {
        struct rlimit rl {};
        ::getrlimit(RLIMIT_AS, &rl);
        // Room for 64 MiB more than the process maps now.
        std::int64_t mapped = 0;
        {
          std::ifstream status("/proc/self/status");
          std::string key;
          while (status >> key)
            if (key == "VmSize:") status >> mapped;
        }
        rl.rlim_cur = static_cast<rlim_t>(mapped * 1024 + (std::int64_t{64} << 20));
        if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(2);
        const std::int64_t after = posix_free_memory();
        std::_Exit(after >= 0 && after <= (std::int64_t{64} << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Prints the help text into `out` under a data limit that leaves the
// process `room` bytes more than it uses, and ends the process with the
// run's exit code.
[[noreturn]] void help_under_data_limit(const std::string& out, std::int64_t room) {
  // Output is redirected before the limit is set. Codes 2 and 3 mark a setup that failed, so that
  // they differ from the 0 the test waits for.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(2);
  std::int64_t data = 0;
  {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
      if (key == "VmData:") status >> data;
  }
  struct rlimit rl {};
  ::getrlimit(RLIMIT_DATA, &rl);
  // VmData is given in units of 1024 bytes and `room` in bytes. Just the soft limit is lowered;
  // the hard one stays as getrlimit returned it.
  rl.rlim_cur = static_cast<rlim_t>(data * 1024 + room);
  if (::setrlimit(RLIMIT_DATA, &rl) != 0) std::_Exit(3);
  // The program name is the sole argument, and with that the run prints its help text.
  char program[] = "quivant";
  char* argv[] = {program, nullptr};
  PosixPlatform platform(1, argv);
  // std::_Exit runs no destructors and no exit handlers, so what the run prints must have reached
  // the descriptor by the time run returns.
  std::_Exit(run(platform));
}

// The capacity line of the help text under a data limit that leaves the
// process 64 MiB more than it uses: at most that many bytes at 16 a record,
// however much the machine has.
TEST(PosixFreeMemoryDeathTest, TheCapacityLineStaysUnderTheDataLimit) {
  TempDir dir;
  const std::string out = dir.file("out.txt");
  constexpr std::int64_t kRoom = std::int64_t{64} << 20;
  // In a child process: the limit stays with it.
  EXPECT_EXIT(help_under_data_limit(out, kRoom), ::testing::ExitedWithCode(0), "");
  // The child has ended by now, so the file holds all it printed.
  const std::string text = read_file(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("sufficient conventional memory to sort ([0-9]+) records"))) << text;
  const std::int64_t capacity = std::stoll(m[1].str());
  // Zero would meet the upper bound as well, so it is ruled out separately.
  EXPECT_GT(capacity, 0);
  // 67,108,864 / 16 = 4,194,304 records at most. What the process takes for itself after the limit
  // is set can only lower the figure.
  EXPECT_LE(capacity, kRoom / 16);
}

}  // namespace
}  // namespace quivant::testing
