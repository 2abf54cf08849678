#include "transfer/transfer_pass.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/text_routines.hpp"
#include "support/console_text.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

// "CALLSIGN/NAME" of every record of a stored file, in file order.
std::vector<std::string> calls_and_names(const std::vector<std::uint8_t>& db) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < record_count(db); ++n) {
    const WP_REC r = record_at(db, n);
    out.push_back(std::string(r.CALLSIGN.view()) + "/" + std::string(r.NAME.view()));
  }
  return out;
}


Rec station(std::string_view callsign, std::string_view name) { return Rec::station(callsign).name(name); }

// Kept records reach the new database in key order (keys compare unsigned:
// K..Z come after J), duplicates in file order; erased ones are appended to
// the erased-records file after what it held, those of buckets 1..39 in walk
// order first, then the rejected ones in file order; all in standard form.
TEST(TransferPass, SortsKeptRecordsAndAppendsErasedOnes) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.DEL", database({Rec().call("OLD1").name("Old")}));
  p.put("WP.SYS", database({
                      station("ZZ9ZZ", "zed"),
                      station("qa1aa", "anna"),                     // rejected: small first letter
                      Rec().call("QB2BB").name("bob smith").a_home("QY9YY"),  // home BBS unknown
                      station("0A0AA", "zero"),
                      station("KA1AA", "kay"),
                      station("QA1AA", "first"),
                      station("#1", "hash"),                        // rejected callsign, VALID home
                      station("QA1AA", "second"),
                      station("JZ9ZZ", "jay"),
                      Rec().call("AB1AB").name("ab").a_home("AB1AB.X"),  // names itself
                      Rec().call("QC3CC").name("no_home"),          // rejected: no home field
                  }));
  ASSERT_EQ(run(p), 0) << p.out;

  const std::vector<std::string> kept = {"0A0AA/Zero", "JZ9ZZ/Jay",    "KA1AA/Kay",
                                         "QA1AA/First", "QA1AA/Second", "ZZ9ZZ/Zed"};
  EXPECT_EQ(calls_and_names(p.data("WP.SYS")), kept);
  const std::vector<std::string> erased = {"OLD1/Old", "AB1AB/Ab", "QB2BB/Bob-Smith",
                                           "QA1AA/Anna", "#1/Hash", "QC3CC/No-Home"};
  EXPECT_EQ(calls_and_names(p.data("WP.DEL")), erased);
  EXPECT_EQ(transfer_console(p.out), " 11\r\n");
}

// Without the prefix index the console counts every record, erased ones too.
TEST(TransferPass, ConsoleCountsKeptAndErasedRecords) {
  std::vector<Rec> records;
  for (int i = 0; i < 25; ++i) records.push_back(Rec::station("QA1AA"));
  for (int i = 0; i < 20; ++i) records.push_back(Rec().call("QB1BB"));  // rejected: no home
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database(records));
  ASSERT_EQ(run(p), 0);
  EXPECT_EQ(transfer_console(p.out), ".. 45\r\n");
  EXPECT_EQ(record_count(p.data("WP.SYS")), 25u);
  EXPECT_EQ(record_count(p.data("WP.DEL")), 20u);
}

TEST(TransferPass, EmptyDatabase) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", {});
  ASSERT_EQ(run(p), 0);
  EXPECT_EQ(transfer_console(p.out), " 0\r\n");
  EXPECT_TRUE(p.data("WP.SYS").empty());
  EXPECT_FALSE(p.exists("WP.DEL"));
}

TEST(TransferPass, EveryRecordErased) {
  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", database({Rec().call("QB1BB").a_home("QZ9ZZ"), Rec().call("qa1aa").a_home("QA1AA.#32.ZZZ.EU"),
                            Rec().call("QA1AA")}));
  ASSERT_EQ(run(p), 0);
  EXPECT_TRUE(p.data("WP.SYS").empty());
  const std::vector<std::string> erased = {"QB1BB/", "QA1AA/", "QA1AA/"};
  EXPECT_EQ(calls_and_names(p.data("WP.DEL")), erased);
  EXPECT_EQ(transfer_console(p.out), " 3\r\n");
}

// A field the normalisation changed is stored as its characters and NULs to
// the end of the field; a field it left alone keeps its stored bytes, and so
// does a record it did not change at all.
TEST(TransferPass, StoredBytesOfUnchangedFieldsSurvive) {
  constexpr std::size_t NAME_PAD = 7 + 6;     // inside NAME, after "jean" and its NUL
  constexpr std::size_t QTH_PAD = 132 + 20;   // inside A_QTH, after "Paris" and its NUL
  std::vector<std::uint8_t> changed = database({Rec::station("QA1AA").name("jean").a_qth("Paris").changed('x')});
  changed[NAME_PAD] = 'n';
  changed[QTH_PAD] = 'q';
  std::vector<std::uint8_t> untouched = database({Rec::station("QB1BB").name("Bea").a_qth("Rome")});
  untouched[NAME_PAD] = 'n';
  untouched[QTH_PAD] = 'q';
  std::vector<std::uint8_t> db(changed.begin(), changed.end());
  db.insert(db.end(), untouched.begin(), untouched.end());

  FakePlatform p({"--record-size=194", "WP.SYS"});
  p.put("WP.SYS", db);
  ASSERT_EQ(run(p), 0);
  const auto& out = p.data("WP.SYS");
  ASSERT_EQ(record_count(out), 2u);
  std::vector<std::uint8_t> expected = changed;
  std::copy_n("Jean\0\0\0\0\0\0\0\0\0", 13, expected.begin() + 7);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  EXPECT_EQ(record_at(out, 0).CHANGED, 'x');
  EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(), out.begin() + NARROW_RECORD_SIZE));
}

// The listing, the prefix index and the HROUTE file are fed by the same
// walk: each sees the records in the same order and normalised form.
TEST(TransferPass, AllOutputsTogether) {
  FakePlatform p({"--record-size=194", "/H", "/L", "/X", "WP.SYS"});
  p.put("WP.SYS", database({station("QB7ZZ", "zed"), Rec().call("QA1AA").name("ann").a_home("QB7ZZ"),
                            station("#1", "")}));
  ASSERT_EQ(run(p), 0) << p.out;
  EXPECT_EQ(transfer_console(p.out), "... Q:  2\r\n");
  const std::string listing = p.text("WP.LST");
  const std::string rows =
      "        QA1AA   49       0  Ann                     QB7ZZ.#32.ZZZ.EU\r\n"
      "        QB7ZZ   00       0  Zed                     QB7ZZ.#32.ZZZ.EU\r\n"
      "DEL     #1      00       0                          #1.#32.ZZZ.EU\r\n"
      "\r\nFinished.\r\n";
  ASSERT_GE(listing.size(), rows.size());
  EXPECT_EQ(listing.substr(listing.size() - rows.size()), rows);
  const std::string idx = p.text("WP.IDX");
  EXPECT_EQ(idx.find(cat({"White Pages Prefix summary: 2026-12-22", std::string(31, ' '), "QA1-QB7\r\n"})), 0u);
  EXPECT_NE(idx.find("\r\n      1 QA1   \r\n      1 QB7   \r\n\r\n"), std::string::npos);
  EXPECT_EQ(p.text("HROUTE.FBB"), "V QB7ZZ.#32.ZZZ.EU\r\n");
  EXPECT_EQ(calls_and_names(p.data("WP.SYS")), (std::vector<std::string>{"QA1AA/Ann", "QB7ZZ/Zed"}));
  EXPECT_EQ(calls_and_names(p.data("WP.DEL")), (std::vector<std::string>{"#1/"}));
}

}  // namespace
}  // namespace quivant::testing
