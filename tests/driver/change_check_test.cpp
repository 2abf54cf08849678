// The change check's fresh read of the database, at the moments and in the
// ways another program can change it while that read goes on.

#include "driver/change_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "driver_test_support.hpp"

namespace quivant::testing {
namespace {

// The change check's own open of the database is its third: the first reads
// the record size, the second is the run's.
constexpr int kChangeCheckOpen = 3;

const std::string kDatabaseChanged =
    lines({"*** ERROR 11: Database was changed during the run.", blanks(13) + "WP.SYS"});

// A record appended while the change check reads the database's last chunk
// (a small database is one chunk) is seen by the size the check takes once
// it has read them all.
TEST(ChangeCheck, ARecordAppendedWhileTheLastChunkIsReadStopsTheRun) {
  const auto original = database({Rec::station("QB7ZZ"), Rec::station("QA1XYZ")});
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", original);
  bool opened = false, appended = false;
  p.on_call = [&](Op op, const std::string& file, int nth) {
    if (file != "WP.SYS" || appended) return;
    if (op == Op::open && nth == kChangeCheckOpen) opened = true;
    if (op == Op::read && opened) {
      auto& data = p.node("WP.SYS")->data;
      const auto extra = database({Rec::station("QE5NEW")});
      data.insert(data.end(), extra.begin(), extra.end());
      appended = true;
    }
  };
  EXPECT_EQ(run(p), 11);
  ASSERT_TRUE(appended);
  EXPECT_TRUE(p.out.ends_with(kDatabaseChanged)) << p.out;
  EXPECT_TRUE(p.moves().empty());
  EXPECT_EQ(p.data("WP.SYS").size(), original.size() + NARROW_RECORD_SIZE);
}

// Any two different 8-byte words of a 202-byte record trading places just
// before the change check reads it: the run stops with error 11 and replaces
// nothing. A sum that weighed every word alike would not see it.
TEST(ChangeCheck, TwoWordsOfARecordTradingPlacesStopTheRun) {
  const auto original = database({Rec::station("QB7ZZ")
                                      .name("Beatrice")
                                      .seen(0x1234)
                                      .a_date(0x5E0F1A2B)
                                      .t_date(0x5E0F0102)
                                      .t_home("QA1XYZ.#32.ZZZ.EU")
                                      .a_zip("AB12 3CD")
                                      .t_zip("98765")
                                      .a_qth("Lower Upton on the Hill")
                                      .t_qth("Nether Wallop, Hampshire")},
                                 WIDE_RECORD_SIZE);
  constexpr std::size_t kWords = WIDE_RECORD_SIZE / 8;
  const auto word = [&](std::size_t w) { return original.begin() + static_cast<std::ptrdiff_t>(w * 8); };
  int swaps = 0;
  for (std::size_t a = 0; a < kWords; ++a) {
    for (std::size_t b = a + 1; b < kWords; ++b) {
      if (std::equal(word(a), word(a) + 8, word(b))) continue;  // the same bytes: no change at all
      SCOPED_TRACE(::testing::Message() << "words " << a << " and " << b);
      ++swaps;
      FakePlatform p({"--record-size=202", "WP.SYS"});
      p.put("WP.SYS", original);
      bool swapped = false;
      p.on_call = [&](Op op, const std::string& file, int nth) {
        if (op != Op::open || file != "WP.SYS" || nth != kChangeCheckOpen) return;
        auto& data = p.node("WP.SYS")->data;
        std::swap_ranges(data.begin() + static_cast<std::ptrdiff_t>(a * 8),
                         data.begin() + static_cast<std::ptrdiff_t>(a * 8 + 8),
                         data.begin() + static_cast<std::ptrdiff_t>(b * 8));
        swapped = true;
      };
      ASSERT_EQ(run(p), 11) << p.out;
      ASSERT_TRUE(swapped);
      EXPECT_TRUE(p.out.ends_with(kDatabaseChanged)) << p.out;
      EXPECT_TRUE(p.moves().empty());
    }
  }
  EXPECT_GT(swaps, 200);
}

}  // namespace
}  // namespace quivant::testing
