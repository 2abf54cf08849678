/*
 * Checks the HROUTE lines at two levels. A table calls hroute_line() directly to fix which home
 * addresses give a line, then whole runs with /H on a fake platform compare the file's text. The
 * runs add what the function alone cannot show: the filtering of erased records, the effect of
 * cleaning and repair, and the order of the lines.
 */
#include "analysis/hroute.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

// The dot must stand right after the whole callsign: QB7Z does not match "QB7Z-1.", nor QB7Z-1
// "QB7Z.". Nothing need follow the dot, and the line carries A_HOME in full. std::nullopt means no
// line at all, which differs from an empty one.
TEST(Hroute, LineOnlyWhenAHomeBeginsWithTheCallsignAndADot) {
  static const struct {
    std::string_view call, a_home, t_home;
    std::optional<std::string_view> line;
  } cases[] = {
      {"QB7ZZ", "QB7ZZ.#32.ZZZ.EU", "", "V QB7ZZ.#32.ZZZ.EU"},
      {"QB7ZZ", "QB7ZZ", "QB7ZZ.#32.ZZZ.EU", std::nullopt},  // no "."; T_HOME plays no part
      {"QB7ZZ", "QB7YY.#32.ZZZ.EU", "QB7ZZ.#32.ZZZ.EU", std::nullopt},
      {"QB7ZZ", "QB7ZZ1.#32.ZZZ.EU", "", std::nullopt},
      {"QB7ZZ", "QB7Z.#32.ZZZ.EU", "", std::nullopt},
      {"QB7ZZ", "#32.QB7ZZ.EU", "", std::nullopt},
      {"QB7ZZ", "", "", std::nullopt},
      {"QB7ZZ", "QB7ZZ.", "", "V QB7ZZ."},
      {"QB7Z-1", "QB7Z-1.#32.ZZZ.EU", "", "V QB7Z-1.#32.ZZZ.EU"},
      {"QB7Z-1", "QB7Z.#32.ZZZ.EU", "", std::nullopt},
      {"QB7Z", "QB7Z-1.#32.ZZZ.EU", "", std::nullopt},
      {"QB7ZZ", "QB7ZZ.#32.ZZZ.EU.AAAAAAAAAAAAAAAAAAAAAAA", "", "V QB7ZZ.#32.ZZZ.EU.AAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const auto& c : cases) {
    const WP_REC r = Rec().call(c.call).a_home(c.a_home).t_home(c.t_home).rec();
    EXPECT_EQ(hroute_line(r), c.line) << c.call << " " << c.a_home;
  }
}

// Kept stations that are their own home BBS, in the order of the new
// database, with A_HOME as cleaned and repaired; erased records never.
TEST(Hroute, RunWritesOneLinePerQualifyingKeptRecord) {
  FakePlatform p({"--record-size=194", "/H", "WP.SYS"});
  p.put("WP.SYS", database({
                      Rec().call("QB7ZZ").a_home("QB7ZZ.#32.ZZZ.EU"),
                      Rec().call("qb7yy").a_home("QB7YY.#32.ZZZ.EU"),   // rejected: small first letter
                      Rec().call("QB7XX").a_home("QB7XX.EU"),           // names itself, stays invalid
                      Rec().call("QB7Z-1").a_home("QB7Z-1.#32.ZZZ.EU"),
                      Rec().call("QB7ZZ").a_home("QB7ZZ.#99.YYY.EU"),   // a second QB7ZZ
                      Rec().call("QB7WW").a_home("QB7VV.#32.ZZZ.EU"),   // another BBS
                      Rec().call("QB7CC").a_home("QB7HH"),              // repaired from QB7HH
                      Rec().call("QB7HH").a_home("QB7CC.#32.ZZZ.EU"),
                      Rec().call("QB7AA").a_home("qb7aa.#32.zzz.eu"),   // cleaned to capitals
                      Rec().call("QB7BB").a_home("QB7BB").t_home("QB7BB.#32.ZZZ.EU"),
                  }));
  ASSERT_EQ(run(p), 0) << p.out;
  // QB7CC qualifies only through the repair, which gives it QB7HH's address, "QB7CC.#32.ZZZ.EU";
  // QB7HH holds the same address but is another callsign. The two QB7ZZ records keep their stored
  // order, and the hyphen sorts after the letters.
  EXPECT_EQ(p.text("HROUTE.FBB"),
            "V QB7AA.#32.ZZZ.EU\r\n"
            "V QB7CC.#32.ZZZ.EU\r\n"
            "V QB7ZZ.#32.ZZZ.EU\r\n"
            "V QB7ZZ.#99.YYY.EU\r\n"
            "V QB7Z-1.#32.ZZZ.EU\r\n");
  // Of ten records, qb7yy and QB7XX are erased. Of the eight kept, QB7WW, QB7HH and QB7BB give no
  // line, which leaves the five above.
  EXPECT_EQ(record_count(p.data("WP.SYS")), 8u);
  EXPECT_EQ(record_count(p.data("WP.DEL")), 2u);
}

TEST(Hroute, FileExistsAndIsEmptyWithoutQualifyingRecords) {
  // The record "#1" has an address that would give a line, but it is in the rejected bucket, so it
  // is never formatted.
  static const std::vector<Rec> cases[] = {
      {},
      {Rec().call("QB7WW").a_home("QB7VV.#32.ZZZ.EU"), Rec().call("QB7XX").a_home("QB7XX.EU"),
       Rec().call("#1").a_home("#1.#32.ZZZ.EU")},
  };
  for (const auto& records : cases) {
    FakePlatform p({"--record-size=194", "/H", "WP.SYS"});
    p.put("WP.SYS", database(records));
    ASSERT_EQ(run(p), 0) << p.out;
    ASSERT_TRUE(p.exists("HROUTE.FBB"));
    EXPECT_EQ(p.text("HROUTE.FBB"), "");
  }
}

}  // namespace
}  // namespace quivant::testing
