#include "driver/check_and_transfer.hpp"
#include "support/platform_shorthands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/home_bbs_check.hpp"
#include "driver/run.hpp"
#include "driver/work_files.hpp"
#include "driver_test_support.hpp"
#include "index/build_pass.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"
#include "support/stops.hpp"
#include "transfer/transfer_pass.hpp"

namespace quivant::testing {
namespace {

// 40 chunks of records: repairs, erased and rejected records all along the
// walk, so that the transfer has written a good part of its slices before
// the check is through, on one thread and on eight.
std::vector<std::uint8_t> many_chunks() {
  const auto call_of = [](int i) {
    std::string call = "Q";
    call += static_cast<char>('A' + i % 26);
    call += std::to_string(i % 997);
    return call;
  };
  std::vector<Rec> records;
  for (int i = 0; i < 20000; ++i) {
    const std::string call = call_of(i);
    if (i % 5 == 1) {
      // Repaired from a station elsewhere in the walk.
      records.push_back(Rec().call(call).a_home(call_of(i + 7)));
    } else if (i % 13 == 2) {
      records.push_back(Rec().call(call).a_home("QZZ999"));  // no such home BBS: erased
    } else if (i % 17 == 3) {
      records.push_back(Rec().call("#1").a_home("X"));  // rejected
    } else {
      records.push_back(Rec::station(call));
    }
  }
  return database(records);
}

struct Outcome {
  std::string console;
  int error = 0;  // the stop's number, 0 for none
  std::vector<std::uint8_t> database, new_database, erased;
  std::string listing;
};

// The two passes over `db` with `fault` injected once the index is built:
// one walk (`together`), or the check and then the transfer, with the
// erased-records file opened between them as the run did before.
Outcome passes(bool together, unsigned threads, const std::optional<Fault>& fault,
               const std::vector<std::uint8_t>& db) {
  FakePlatform p({"/L", "WP.SYS"});
  p.put("WP.SYS", db);
  p.put("WP.DEL", database({Rec::station("QE1OLD")}));
  WorkerPool pool(threads);
  auto database = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
  auto target = create_record_file(p, "WP.$$$", NARROW_RECORD_SIZE);
  auto listing = p.create_text("WP.LST", FileOwner{}).file;
  RecordChecksum checksum;
  WpIndex TOP = build_index(*database, database->size(), checksum, p.console(), p.interrupt, pool).TOP;
  if (fault) p.faults.push_back(*fault);
  ErasedRecords erased;
  const auto open_erased = [&]() -> RecordFile& {
    erased = open_erased_records(p, "WP", NARROW_RECORD_SIZE, FileOwner{});
    return *erased.file;
  };
  Outcome o;
  try {
    if (together) {
      check_and_transfer(TOP, *database, checksum, TransferOutputs{*target, nullptr, listing.get(), nullptr, nullptr, ""},
                         open_erased, p.console(), p.interrupt, pool);
    } else {
      check_home_bbs(TOP, *database, checksum, p.console(), p.interrupt, pool);
      if (any_erased(TOP)) open_erased();
      transfer_records(TOP, *database,
                       TransferOutputs{*target, erased.file.get(), listing.get(), nullptr, nullptr, ""},
                       p.console(), p.interrupt, pool);
    }
  } catch (const Stop& s) {
    o.error = s.spec().number;
  }
  p.faults.clear();
  (void)database->flush();
  (void)target->flush();
  if (erased.file) (void)erased.file->flush();
  (void)listing->flush();
  o.console = p.out;
  o.database = p.data("WP.SYS");
  o.new_database = p.data("WP.$$$");
  o.erased = p.data("WP.DEL");
  o.listing = p.text("WP.LST");
  return o;
}

TEST(CheckAndTransfer, OneWalkGivesWhatOnePassAfterTheOtherGives) {
  const auto db = many_chunks();
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const Outcome after = passes(false, threads, std::nullopt, db);
    const Outcome together = passes(true, threads, std::nullopt, db);
    ASSERT_EQ(after.error, 0) << after.console;
    EXPECT_EQ(together.console, after.console);
    EXPECT_EQ(together.error, 0);
    EXPECT_TRUE(together.database == after.database);
    EXPECT_TRUE(together.new_database == after.new_database);
    EXPECT_TRUE(together.erased == after.erased);
    EXPECT_EQ(together.listing, after.listing);
  }
}

// A stop of either pass shows the same console, with the same error, as
// when the transfer began after the check: a stop of the transfer while the
// check still runs waits for the check's row, a stop of the check drops what
// the transfer had to say, and a failure to open the erased records comes
// between the two. (Reads are left out: which record the n-th read fetches
// depends on how the two passes interleave.)
TEST(CheckAndTransfer, AStopComesWhereItComesWhenOnePassFollowsTheOther) {
  const auto db = many_chunks();
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"the first slice of the new database", {Op::write, 1, "WP.$$$"}},
      {"an early slice of the new database", {Op::write, 4, "WP.$$$"}},
      {"a late slice of the new database", {Op::write, 35, "WP.$$$"}},
      {"the first erased records", {Op::write, 1, "WP.DEL"}},
      {"later erased records", {Op::write, 6, "WP.DEL"}},
      {"the listing", {Op::write, 2, "WP.LST"}},
      {"an early repair", {Op::write, 3, "WP.SYS"}},
      {"a late repair", {Op::write, 3000, "WP.SYS"}},
      {"positioning in the erased records", {Op::read, 1, "WP.DEL"}},
      {"opening the erased records", {Op::open, 1, "WP.DEL"}},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
      const Outcome after = passes(false, threads, c.fault, db);
      const Outcome together = passes(true, threads, c.fault, db);
      ASSERT_NE(after.error, 0) << "the fault never came";
      EXPECT_EQ(together.error, after.error);
      EXPECT_EQ(together.console, after.console);
    }
  }
}

// The one record the transfer will erase has a ':' callsign, so its entry
// lies in the last bucket before the rejected one: the erased-records file
// is still opened when the check ends, and a file that cannot be created
// stops the run there, before the transfer says a word.
TEST(CheckAndTransfer, TheErasedRecordsFileIsOpenedBeforeTheTransferForARecordOfTheLastBucket) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database({Rec::station("QA1AA"), Rec().call(":AB1").a_home("QZ9ZZ"), Rec::station("QB7ZZ")}));
  p.uncreatable.insert("WP.DEL");
  EXPECT_EQ(run(p), 6);
  EXPECT_TRUE(p.out.ends_with(lines({"Checking the HomeBBS fields:", " 2", "",
                                     "*** ERROR 6: Can't create erased records file.", blanks(13) + "WP.DEL",
                                     blanks(13) + "Permission denied"})))
      << p.out;
  EXPECT_EQ(p.out.find("Sorting database"), std::string::npos) << p.out;
}

}  // namespace
}  // namespace quivant::testing
