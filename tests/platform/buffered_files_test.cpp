#include "platform/buffered_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quivant::testing {
namespace {

// A record file in memory whose background persist can be made to fail.
class MemoryFile final : public BufferedRecordFile {
 public:
  MemoryFile() : BufferedRecordFile("MEM.SYS") {}
  bool persist_fails = false;
  int syncs = 0;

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

 private:
  std::vector<std::uint8_t> bytes_;
};

// A failure of the background persist is not lost: the next sync fails with
// its reason, and so does every sync after it, as after a failed write.
TEST(BufferedRecordFile, AFailedPersistMakesTheNextSyncFail) {
  MemoryFile good;
  std::string reason;
  const WpBytes record{};
  ASSERT_TRUE(good.write_at(0, std::span<const WpBytes>(&record, 1), reason));
  good.persist();
  EXPECT_TRUE(good.sync());
  EXPECT_EQ(good.syncs, 1);

  MemoryFile bad;
  ASSERT_TRUE(bad.write_at(0, std::span<const WpBytes>(&record, 1), reason));
  bad.persist_fails = true;
  bad.persist();
  bad.persist_fails = false;
  bad.persist();  // a later success does not wipe the failure out
  EXPECT_FALSE(bad.sync());
  EXPECT_EQ(bad.last_error(), "No space left on device");
  EXPECT_FALSE(bad.sync());
  EXPECT_EQ(bad.syncs, 0);
}

}  // namespace
}  // namespace quivant::testing
