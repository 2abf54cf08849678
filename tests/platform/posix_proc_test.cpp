// What the /proc scans share: bounded reads and the mount table.

#include "platform/posix_proc.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.hpp"

namespace quivant::testing {
namespace {

// Reads real files from a temporary directory through whole_text, and gives parse_mountinfo
// made-up text, so the expected mounts do not depend on the machine.
TEST(ProcText, IsReadWholeUpToItsLimit) {
  TempDir dir;
  write_file(dir.file("text"), std::string(20000, 'x'));
  EXPECT_EQ(whole_text(AT_FDCWD, dir.file("text").c_str()), std::string(20000, 'x'));
  EXPECT_EQ(whole_text(AT_FDCWD, dir.file("text").c_str(), 20000), std::string(20000, 'x'));
  errno = 0;
  // A limit one byte under the size gives nothing, not the first 19999 bytes; errno is cleared
  // beforehand so that EFBIG must come from this call.
  EXPECT_EQ(whole_text(AT_FDCWD, dir.file("text").c_str(), 19999), std::nullopt);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(whole_text(AT_FDCWD, dir.file("missing").c_str()), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcMountinfo, GivesEachMountWithItsPointAndType) {
  // The first three lines have one, two and no optional fields before the lone dash, so the type
  // has no fixed column and must be found from the dash.
  const std::string mountinfo =
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "95 28 0:99 /srv /home/u/my\\040board rw,nosuid,nodev master:5 shared:6 - fuse.bindfs /srv rw\n"
      "96 95 7:3 / /mnt/a\\011b\\134c rw - vfat /dev/loop3 rw\n"
      "97 28 garbage / /mnt/y rw - ext4 /dev/y rw\n"
      "98 28 0:77 / /mnt/z rw\n"  // no separator: no line
      "99 28 0:78 / /mnt/w rw -\n";  // no type
  const auto mounts = parse_mountinfo(mountinfo);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].id, 28u);
  EXPECT_EQ(mounts[0].parent, 1u);
  EXPECT_EQ(mounts[0].device, static_cast<std::uint64_t>(makedev(254, 0)));
  EXPECT_EQ(mounts[0].point, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[1].point, "/home/u/my board");
  EXPECT_EQ(mounts[1].type, "fuse.bindfs");
  EXPECT_EQ(mounts[1].device, static_cast<std::uint64_t>(makedev(0, 99)));
  // Octal escapes in the path are decoded: \011 is 9, a tab, and \134 is 92, a backslash.
  EXPECT_EQ(mounts[2].point, "/mnt/a\tb\\c");
  EXPECT_TRUE(parse_mountinfo("").empty());
}

}  // namespace
}  // namespace quivant::testing
