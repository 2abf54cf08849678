// The buffered record file of the POSIX layer: what a pass reads is always
// what was last written, whichever of the window, the mapping or the file
// holds it, and a file cut short under a mapped read fails the read instead
// of killing the process.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/posix_platform.hpp"
#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

WpBytes filled(std::uint8_t value) {
  WpBytes b;
  b.fill(value);
  return b;
}

class PosixRecordFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordFile> create(std::int64_t records) {
    auto f = platform_.create_record_file(name_);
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
TEST_F(PosixRecordFileTest, EveryReadSeesTheLatestWrite) {
  constexpr std::int64_t kRecords = 3000;  // several windows
  auto f = create(kRecords);
  std::vector<std::uint8_t> model(kRecords);
  for (std::int64_t n = 0; n < kRecords; ++n) model[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n % 251);

  std::mt19937 rng(7);
  WpBytes got;
  for (int step = 0; step < 20000; ++step) {
    const int what = static_cast<int>(rng() % 4);
    const auto size = static_cast<std::int64_t>(model.size());
    if (what == 0) {  // read on from where the file is
      if (f->position() >= size) f->seek(0);
      const auto at = static_cast<std::size_t>(f->position());
      ASSERT_TRUE(f->read(got));
      ASSERT_EQ(got[0], model[at]) << "step " << step;
    } else if (what == 1) {  // read anywhere
      const auto at = static_cast<std::int64_t>(rng() % static_cast<unsigned>(size));
      f->seek(at);
      ASSERT_TRUE(f->read(got));
      ASSERT_EQ(got[0], model[static_cast<std::size_t>(at)]) << "step " << step;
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
  ASSERT_EQ(bytes.size(), model.size() * WP_RECORD_SIZE);
  for (std::size_t n = 0; n < model.size(); ++n)
    for (std::size_t i = 0; i < WP_RECORD_SIZE; ++i)
      ASSERT_EQ(static_cast<std::uint8_t>(bytes[n * WP_RECORD_SIZE + i]), model[n]) << "record " << n;
}

TEST_F(PosixRecordFileTest, ReadPastTheEndFailsAndAPartialTailDoesNotCount) {
  { auto f = create(3); }
  write_file(name_, read_file(name_) + std::string(100, 'x'));
  auto f = platform_.open_record_file(name_);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 3);
  WpBytes got;
  f->seek(3);
  EXPECT_FALSE(f->read(got));
  f->seek(1);
  EXPECT_TRUE(f->read(got));
  EXPECT_EQ(got[0], 1);
}

// The mapped path is taken by reads out of order; cutting the file short
// under it must fail the read (the run then stops with a read error).
TEST_F(PosixRecordFileTest, FileCutShortUnderAMappedReadFailsTheRead) {
  constexpr std::int64_t kRecords = 2000;
  { auto f = create(kRecords); }
  auto f = platform_.open_record_file(name_);
  ASSERT_TRUE(f);
  WpBytes got;
  f->seek(kRecords - 1);
  ASSERT_TRUE(f->read(got));  // out of order: maps the file
  EXPECT_EQ(got[0], (kRecords - 1) % 251);
  ASSERT_EQ(::truncate(name_.c_str(), 0), 0);
  f->seek(kRecords / 2);
  EXPECT_FALSE(f->read(got));
}

}  // namespace
}  // namespace quivant::testing
