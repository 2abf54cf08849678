/*
 * Runs the whole program once in memory on three unsorted records: two must come out in callsign
 * order, the malformed one in WP.DEL, and the old database is kept as WP.W00.
 */
#include <gtest/gtest.h>

#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {

TEST(Smoke, SortsASmallDatabase) {
  FakePlatform p({"WP.SYS"});
  p.put("WP.SYS", database({Rec::station("QB7ZZ"), Rec::station("QA1XYZ"), Rec().call("bad").a_home("X.Y.ZZZZ")}));
  EXPECT_EQ(run(p), 0);
  std::cout << p.out;
  const auto& db = p.data("WP.SYS");
  ASSERT_EQ(record_count(db), 2u);
  EXPECT_EQ(record_at(db, 0).CALLSIGN.view(), "QA1XYZ");
  EXPECT_EQ(record_count(p.data("WP.DEL")), 1u);
  EXPECT_TRUE(p.exists("WP.W00"));
}

}  // namespace quivant::testing
