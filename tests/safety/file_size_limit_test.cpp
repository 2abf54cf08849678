// A file-size limit (ulimit -f) does not kill the run with SIGXFSZ half way:
// the write that meets it fails, and the run stops with error 101 naming
// the file, the database keeping its name and its records.

#ifdef QUIVANT_HAVE_WPGEN

#include <gtest/gtest.h>

#include <string>

#include "support/record_layout.hpp"
#include "support/temp_dir.hpp"
#include "wpgen/generator.hpp"

namespace quivant::testing {
namespace {

TEST(FileSizeLimit, AWriteOverTheLimitIsError101NamingItsFile) {
  // Under an emulator the limit is the emulator's, and so is the signal.
  if (std::string(QUIVANT_BINARY).find("emulated-") != std::string::npos) GTEST_SKIP() << "under an emulator";
  TempDir dir;
  std::string error, out;
  ASSERT_TRUE(wpgen::write_database(5, wpgen::Order::random, 20000, NARROW_RECORD_SIZE, dir.file("WP.SYS"), error))
      << error;
  const std::string before = read_file(dir.file("WP.SYS"));
  // 2000 blocks of 1024 bytes: about half the database.
  const int code = run_in(dir.path(), std::string("ulimit -f 2000; '") + QUIVANT_BINARY + "' WP.SYS", out);
  EXPECT_EQ(code, 101) << out;
  EXPECT_NE(out.find("*** ERROR 101: Disk write error.\r\n             WP."), std::string::npos) << out;
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  EXPECT_EQ(read_file(dir.file("WP.SYS")).size(), before.size());
}

}  // namespace
}  // namespace quivant::testing

#endif  // QUIVANT_HAVE_WPGEN
