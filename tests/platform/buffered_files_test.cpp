#include "platform/buffered_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quivant::testing {
namespace {

constexpr std::size_t kRecord = 194;
using Record = std::array<std::uint8_t, kRecord>;

// A record file in memory, holding `bytes` to begin with, whose background
// persist can be made to fail.
class MemoryFile final : public BufferedRecordFile {
 public:
  explicit MemoryFile(std::size_t record_size = kRecord, std::vector<std::uint8_t> bytes = {})
      : BufferedRecordFile("MEM.SYS", record_size), bytes_(std::move(bytes)) {}
  bool persist_fails = false;
  int syncs = 0;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 protected:
  std::int64_t os_read(std::int64_t offset, std::uint8_t* data, std::size_t size) override {
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = at >= bytes_.size() ? 0 : std::min(size, bytes_.size() - at);
    if (n > 0) std::memcpy(data, bytes_.data() + at, n);
    return static_cast<std::int64_t>(n);
  }
  bool os_write(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
    const auto at = static_cast<std::size_t>(offset);
    if (bytes_.size() < at + size) bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, data, size);
    return true;
  }
  std::int64_t os_size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool os_sync() override {
    ++syncs;
    return true;
  }
  bool os_persist(std::string& error) override {
    if (!persist_fails) return true;
    error = "No space left on device";
    return false;
  }
  bool os_close() override { return true; }
  bool os_truncate(std::int64_t bytes) override {
    bytes_.resize(static_cast<std::size_t>(bytes));
    return true;
  }
  FileId os_id() override { return {}; }
  std::string os_error() const override { return "Input/output error"; }
  std::string os_io_error() const override { return "Input/output error"; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A failure of the background persist is not lost: the next sync fails with
// its reason, and so does every sync after it, as after a failed write.
TEST(BufferedRecordFile, AFailedPersistMakesTheNextSyncFail) {
  MemoryFile good;
  std::string reason;
  const Record record{};
  ASSERT_TRUE(good.write_at(0, record, reason));
  good.persist();
  EXPECT_TRUE(good.sync());
  EXPECT_EQ(good.syncs, 1);

  MemoryFile bad;
  ASSERT_TRUE(bad.write_at(0, record, reason));
  bad.persist_fails = true;
  bad.persist();
  bad.persist_fails = false;
  bad.persist();  // a later success does not wipe the failure out
  EXPECT_FALSE(bad.sync());
  EXPECT_EQ(bad.last_error(), "No space left on device");
  EXPECT_FALSE(bad.sync());
  EXPECT_EQ(bad.syncs, 0);
}

// A file whose record length is known only from its first bytes is opened
// with records of one byte and read; once given its length it counts, reads
// and writes in records of that length, and nothing it read before stands
// in for them.
TEST(BufferedRecordFile, ANewRecordSizeCountsAndPlacesTheRecordsOfAFreshFile) {
  // Four 194-byte records and 10 bytes more: three 202-byte records and 180.
  std::vector<std::uint8_t> stored(4 * kRecord + 10);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i % 251);
  // Bytes [from, to) of `bytes`.
  const auto slice = [](const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (const std::size_t size : {kRecord, std::size_t{202}}) {
    SCOPED_TRACE(::testing::Message() << size << "-byte records");
    const auto record = [&](std::int64_t n) {
      const auto at = static_cast<std::size_t>(n) * size;
      return slice(stored, at, at + size);
    };
    MemoryFile f(1, stored);
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(stored.size()));
    std::uint8_t byte[1];
    for (std::size_t i = 0; i < 300; ++i) {  // into the window, past the first record of either size
      ASSERT_TRUE(f.read(byte)) << i;
      ASSERT_EQ(byte[0], stored[i]) << i;
    }

    f.set_record_size(size);
    EXPECT_EQ(f.record_size(), size);
    const std::int64_t whole = static_cast<std::int64_t>(stored.size() / size);
    EXPECT_EQ(f.size(), whole);  // the partial tail does not count
    std::vector<std::uint8_t> got(size);
    // In order from the start, to the end, where the read fails.
    f.seek(0);
    for (std::int64_t n = 0; n < whole; ++n) {
      ASSERT_TRUE(f.read(got)) << n;
      EXPECT_EQ(got, record(n)) << n;
      EXPECT_EQ(f.position(), n + 1);
    }
    EXPECT_FALSE(f.read(got));
    EXPECT_EQ(f.position(), whole);
    // Out of order, and by number.
    f.seek(1);
    ASSERT_TRUE(f.read(got));
    EXPECT_EQ(got, record(1));
    EXPECT_EQ(f.position(), 2);
    std::string reason;
    ASSERT_TRUE(f.read_at(whole - 1, got, reason)) << reason;
    EXPECT_EQ(got, record(whole - 1));
    // A record written at the end covers the partial tail.
    const std::vector<std::uint8_t> appended(size, 0xEE);
    f.seek(whole);
    ASSERT_TRUE(f.write(appended));
    EXPECT_EQ(f.size(), whole + 1);
    EXPECT_EQ(f.byte_size(), (whole + 1) * static_cast<std::int64_t>(size));
    const auto end = static_cast<std::size_t>(whole) * size;
    EXPECT_EQ(slice(f.bytes(), 0, end), slice(stored, 0, end));
    EXPECT_EQ(slice(f.bytes(), end, f.bytes().size()), appended);
  }
}

}  // namespace
}  // namespace quivant::testing
