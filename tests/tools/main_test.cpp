/*
 * Runs the built wpgen program in a temporary directory and checks its exit code, its console text
 * and the file it leaves.
 */
#ifdef QUIVANT_HAVE_WPGEN

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "wpgen/generator.hpp"

namespace quivant::wpgen {
namespace {

using testing::read_file;
using testing::run_in;
using testing::TempDir;

TEST(WpgenProgram, WritesTheDatabaseOfItsArguments) {
  TempDir dir;
  std::string out;
  // 2>&1 brings stderr into out, so the empty string expected below means silence on both streams.
  ASSERT_EQ(run_in(dir.path(), std::string(WPGEN_BINARY) + " --seed 77 --order sorted 321 WP.SYS 2>&1", out), 0) << out;
  EXPECT_EQ(out, "");
  std::string error;
  ASSERT_TRUE(write_database(77, Order::sorted, 321, NARROW_RECORD_SIZE, dir.file("EXPECTED"), error)) << error;
  EXPECT_EQ(read_file(dir.file("WP.SYS")), read_file(dir.file("EXPECTED")));
}

TEST(WpgenProgram, ExitCodesOfFailures) {
  TempDir dir;
  std::string out;
  // Exit code 2 is for a command line it cannot accept, 1 for an output file it cannot write.
  EXPECT_EQ(run_in(dir.path(), std::string(WPGEN_BINARY) + " --order up 5 WP.SYS 2>&1", out), 2);
  EXPECT_NE(out.find("usage: wpgen"), std::string::npos) << out;
  EXPECT_EQ(run_in(dir.path(), std::string(WPGEN_BINARY) + " 5 no/such/dir/WP.SYS 2>&1", out), 1);
  EXPECT_NE(out.find("no/such/dir/WP.SYS"), std::string::npos) << out;
}

}  // namespace
}  // namespace quivant::wpgen

#endif  // QUIVANT_HAVE_WPGEN
