// The buffered record file of the POSIX layer: what a pass reads is always
// what was last written, whichever of the window, the mapping or the file
// holds it, and a file cut short under a mapped read fails the read instead
// of killing the process. Each test runs on records of 194 and of 202 bytes:
// the window, the mapping and the offsets count in the file's own records.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/posix_files.hpp"
#include "support/platform_shorthands.hpp"
#include "platform/posix_platform.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

class PosixRecordFileTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static std::size_t record_size() { return GetParam(); }

  // A record whose every byte is `value`.
  static std::vector<std::uint8_t> filled(std::uint8_t value) {
    return std::vector<std::uint8_t>(record_size(), value);
  }

  // Records [first, first + count) as `create` writes them, back to back.
  static std::vector<std::uint8_t> created(std::int64_t first, std::int64_t count) {
    std::vector<std::uint8_t> out;
    for (std::int64_t n = first; n < first + count; ++n)
      out.resize(out.size() + record_size(), static_cast<std::uint8_t>(n % 251));
    return out;
  }

  std::unique_ptr<RecordFile> create(std::int64_t records) {
    auto f = create_record_file(platform_, name_, record_size());
    EXPECT_TRUE(f);
    for (std::int64_t n = 0; n < records; ++n) EXPECT_TRUE(f->write(filled(static_cast<std::uint8_t>(n % 251))));
    EXPECT_TRUE(f->flush());
    return f;
  }

  TempDir dir_;
  std::string name_ = dir_.file("WP.SYS");
  char arg0_[8] = "quivant";
  char* argv_[1] = {arg0_};
  PosixPlatform platform_{1, argv_};
};

// A model of the file in memory, compared after a random mix of sequential
// reads, reads anywhere, in-place rewrites and appends.
TEST_P(PosixRecordFileTest, EveryReadSeesTheLatestWrite) {
  constexpr std::int64_t kRecords = 3000;  // several windows
  auto f = create(kRecords);
  std::vector<std::uint8_t> model(kRecords);
  for (std::int64_t n = 0; n < kRecords; ++n) model[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n % 251);

  std::mt19937 rng(7);
  std::vector<std::uint8_t> got(record_size());
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 4);
    const auto size = static_cast<std::int64_t>(model.size());
    if (what == 0) {  // read on from where the file is
      if (f->position() >= size) f->seek(0);
      const auto at = static_cast<std::size_t>(f->position());
      ASSERT_TRUE(f->read(got));
      ASSERT_EQ(got.front(), model[at]) << "step " << step;
      ASSERT_EQ(got.back(), model[at]) << "step " << step;
    } else if (what == 1) {  // read anywhere
      const auto at = static_cast<std::int64_t>(rng() % static_cast<unsigned>(size));
      f->seek(at);
      ASSERT_TRUE(f->read(got));
      ASSERT_EQ(got.front(), model[static_cast<std::size_t>(at)]) << "step " << step;
      ASSERT_EQ(got.back(), model[static_cast<std::size_t>(at)]) << "step " << step;
    } else if (what == 2) {  // rewrite the record just read, or any
      const auto at = (rng() % 2 && f->position() > 0) ? f->position() - 1
                                                        : static_cast<std::int64_t>(rng() % static_cast<unsigned>(size));
      const auto value = static_cast<std::uint8_t>(rng());
      f->seek(at);
      ASSERT_TRUE(f->write(filled(value)));
      model[static_cast<std::size_t>(at)] = value;
      ASSERT_EQ(f->position(), at + 1);
    } else {  // append
      const auto value = static_cast<std::uint8_t>(rng());
      f->seek(size);
      ASSERT_TRUE(f->write(filled(value)));
      model.push_back(value);
    }
  }
  ASSERT_EQ(f->size(), static_cast<std::int64_t>(model.size()));
  ASSERT_TRUE(f->close());

  const std::string bytes = read_file(name_);
  ASSERT_EQ(bytes.size(), model.size() * record_size());
  for (std::size_t n = 0; n < model.size(); ++n)
    for (std::size_t i = 0; i < record_size(); ++i)
      ASSERT_EQ(static_cast<std::uint8_t>(bytes[n * record_size() + i]), model[n]) << "record " << n;
}

TEST_P(PosixRecordFileTest, ReadPastTheEndFailsAndAPartialTailDoesNotCount) {
  { auto f = create(3); }
  write_file(name_, read_file(name_) + std::string(100, 'x'));
  auto f = open_record_file(platform_, name_, record_size());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 3);
  std::vector<std::uint8_t> got(record_size());
  f->seek(3);
  EXPECT_FALSE(f->read(got));
  f->seek(1);
  EXPECT_TRUE(f->read(got));
  EXPECT_EQ(got, filled(1));
}

// The mapped path is taken by reads out of order; cutting the file short
// under it must fail the read (the run then stops with a read error).
TEST_P(PosixRecordFileTest, FileCutShortUnderAMappedReadFailsTheRead) {
  constexpr std::int64_t kRecords = 2000;
  { auto f = create(kRecords); }
  auto f = open_record_file(platform_, name_, record_size());
  ASSERT_TRUE(f);
  std::vector<std::uint8_t> got(record_size());
  f->seek(kRecords - 1);
  ASSERT_TRUE(f->read(got));  // out of order: maps the file
  EXPECT_EQ(got, filled(static_cast<std::uint8_t>((kRecords - 1) % 251)));
  ASSERT_EQ(::truncate(name_.c_str(), 0), 0);
  f->seek(kRecords / 2);
  EXPECT_FALSE(f->read(got));
  // The file no longer holds the records: a cut, which comes without a
  // reason (the run stops with error 11), not an input/output error.
  std::string reason = "unset";
  EXPECT_FALSE(f->read_at(kRecords / 3, got, reason));
  EXPECT_EQ(reason, "");
  bool same = true;
  reason = "unset";
  EXPECT_FALSE(f->holds(kRecords / 4, got, same, reason));
  EXPECT_EQ(reason, "");
}

// The passes that read, write and compare records by number: one record out
// of order comes from the mapping, several at once from the file, and a
// comparison goes through the mapping where it covers the records and
// through the file past it.
TEST_P(PosixRecordFileTest, RecordsByNumberAreReadWrittenAndComparedWhole) {
  constexpr std::int64_t kRecords = 1000;
  ASSERT_TRUE(create(kRecords)->close());
  auto f = open_record_file(platform_, name_, record_size());
  ASSERT_TRUE(f);
  std::string reason;
  std::vector<std::uint8_t> one(record_size()), five(5 * record_size());
  ASSERT_TRUE(f->read_at(kRecords - 1, one, reason)) << reason;  // maps the file
  EXPECT_EQ(one, created(kRecords - 1, 1));
  ASSERT_TRUE(f->read_at(300, five, reason)) << reason;
  EXPECT_EQ(five, created(300, 5));

  bool same = false;
  ASSERT_TRUE(f->holds(300, created(300, 5), same, reason)) << reason;
  EXPECT_TRUE(same);
  std::vector<std::uint8_t> last_byte_off = created(300, 5);
  last_byte_off.back() ^= 1;
  ASSERT_TRUE(f->holds(300, last_byte_off, same, reason)) << reason;
  EXPECT_FALSE(same);
  ASSERT_TRUE(f->holds(301, created(300, 5), same, reason)) << reason;
  EXPECT_FALSE(same);
  ASSERT_TRUE(f->holds(kRecords - 2, created(kRecords - 2, 2), same, reason)) << reason;
  EXPECT_TRUE(same);

  // Written by number, seen at once by reads and comparisons; the records
  // around them stay as they were.
  const std::vector<std::uint8_t> rewritten(3 * record_size(), 0xEE);
  ASSERT_TRUE(f->write_at(500, rewritten, reason)) << reason;
  ASSERT_TRUE(f->holds(500, rewritten, same, reason)) << reason;
  EXPECT_TRUE(same);
  ASSERT_TRUE(f->read_at(498, five, reason)) << reason;
  std::vector<std::uint8_t> expected = created(498, 2);
  expected.insert(expected.end(), rewritten.begin(), rewritten.end());
  EXPECT_EQ(five, expected);
  ASSERT_TRUE(f->read_at(503, one, reason)) << reason;
  EXPECT_EQ(one, created(503, 1));

  // Past the end: a short read, with no system error.
  reason = "not yet read";
  EXPECT_FALSE(f->read_at(kRecords, one, reason));
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(f->read_at(kRecords - 2, std::span<std::uint8_t>(five).first(3 * record_size()), reason));

  // Appended after the file was mapped: read and compared past the mapping.
  const std::vector<std::uint8_t> appended(2 * record_size(), 0xDD);
  ASSERT_TRUE(f->write_at(kRecords, appended, reason)) << reason;
  ASSERT_TRUE(f->read_at(kRecords + 1, one, reason)) << reason;
  EXPECT_EQ(one, filled(0xDD));
  expected = created(kRecords - 1, 1);
  expected.insert(expected.end(), appended.begin(), appended.end());
  ASSERT_TRUE(f->holds(kRecords - 1, expected, same, reason)) << reason;
  EXPECT_TRUE(same);
  expected.back() ^= 1;
  ASSERT_TRUE(f->holds(kRecords - 1, expected, same, reason)) << reason;
  EXPECT_FALSE(same);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(read_file(name_).size(), static_cast<std::size_t>(kRecords + 2) * record_size());
}

// The erased records taken back on a stop: the cut is at a whole record, and
// what was buffered past it is dropped.
TEST_P(PosixRecordFileTest, TruncateCutsAtAWholeRecordAndDropsWhatIsBuffered) {
  constexpr std::int64_t kOnDisk = 600;  // more than a window
  constexpr std::int64_t kCut = 520;
  auto f = create(kOnDisk);
  for (std::int64_t n = kOnDisk; n < kOnDisk + 10; ++n)
    ASSERT_TRUE(f->write(filled(static_cast<std::uint8_t>(n % 251))));
  ASSERT_TRUE(f->truncate(kCut));
  EXPECT_EQ(f->byte_size(), kCut * static_cast<std::int64_t>(record_size()));
  EXPECT_EQ(f->size(), kCut);
  EXPECT_EQ(f->position(), kCut);
  std::vector<std::uint8_t> got(record_size());
  EXPECT_FALSE(f->read(got));
  EXPECT_EQ(f->last_error(), "");  // the end of the file, no system error
  ASSERT_TRUE(f->write(filled(0xEE)));
  f->seek(kCut - 1);
  ASSERT_TRUE(f->read(got));
  EXPECT_EQ(got, filled(static_cast<std::uint8_t>((kCut - 1) % 251)));
  ASSERT_TRUE(f->close());

  std::vector<std::uint8_t> expected = created(0, kCut);
  expected.resize(expected.size() + record_size(), 0xEE);
  const std::string bytes = read_file(name_);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, PosixRecordFileTest, ::testing::Values(std::size_t{194}, std::size_t{202}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

// The calls that make data durable, counted on their way to the system.
std::atomic<int> fsyncs{0}, fdatasyncs{0};
int counted_fsync(int fd) {
  ++fsyncs;
  return ::fsync(fd);
}
int counted_fdatasync(int fd) {
  ++fdatasyncs;
  return ::fdatasync(fd);
}

// sync() waits on the system's fsync and persist() on its fdatasync: a
// crash keeps what they made durable, and nothing else shows that they ran.
TEST(PosixRecordFileDurability, SyncAndPersistReachTheSystem) {
  TempDir dir;
  const int fd = ::open(dir.file("WP.SYS").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  auto file = make_posix_record_file(fd, "WP.SYS", 194, DurabilityCalls{counted_fsync, counted_fdatasync});
  const std::vector<std::uint8_t> record(194, 'r');
  std::string reason;
  ASSERT_TRUE(file->write_at(0, record, reason)) << reason;
  file->persist();
  EXPECT_EQ(fdatasyncs.load(), 1);
  ASSERT_TRUE(file->write(record));
  ASSERT_TRUE(file->sync());
  EXPECT_EQ(fsyncs.load(), 1);
  ASSERT_TRUE(file->close());
}

}  // namespace
}  // namespace quivant::testing
