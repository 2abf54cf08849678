/*
 * Holds the WP.LST listing to its exact text. The first tests call the functions that build the
 * heading, the rows and the closing lines; the last two make whole runs with /L on a FakePlatform
 * and read the file back. HEADING serves both kinds, so a change of layout shows in each.
 */
#include "transfer/listing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "driver/run.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {
namespace {

// The run tests compare against this date too, so it must agree with the day FakePlatform reports.
const std::string HEADING =
    "FBB White Pages database listing as of 2026-12-22\r\n"
    "\r\n"
    "Action  Call    Up  Found   Name          Zip code  Home BBS\r\n"
    "~~~~~~  ~~~~    ~~  ~~~~~   ~~~~          ~~~~~~~~  ~~~~~~~~\r\n";

TEST(Listing, HeadingAndClosingLines) {
  EXPECT_EQ(listing_heading("2026-12-22"), HEADING);
  EXPECT_EQ(listing_closing(), "\r\nFinished.\r\n");
}

TEST(Listing, ColumnTitlesStartAtTheirFields) {
  const std::string titles = "Action  Call    Up  Found   Name          Zip code  Home BBS";
  // Columns count from 1 while find counts from 0: "Name" in column 29 is found at 28.
  static const std::pair<std::string_view, std::size_t> columns[] = {
      {"Action", 1}, {"Call", 9}, {"Up", 17}, {"Found", 21}, {"Name", 29}, {"Zip code", 43}, {"Home BBS", 53}};
  for (const auto& [title, column] : columns) EXPECT_EQ(titles.find(title), column - 1) << title;
}

struct RowCase {
  const char* what;
  std::string_view action;
  Rec rec;
  std::string_view row;
};

TEST(Listing, RowLayout) {
  // The Up column shows the CHANGED byte as two hex digits: 'I' is 49, and '\xFF' must stay FF
  // even where char is signed. Found is set flush right, so 0 and 65535 end in the same column.
  static const RowCase cases[] = {
      {"worked example: 52 characters, zip blanks kept", KEPT_ACTION,
       Rec().call("QA1XYZ").changed('I').seen(0).name("Jean-Paul").a_zip("75-001"),
       "        QA1XYZ  49       0  Jean-Paul     75-001    "},
      {"Found 65535 and CHANGED 0", ERASED_ACTION,
       Rec().call("QB7ZZ").changed('\0').seen(65535).name("A").a_home("QB7ZZ.#32.ZZZ.EU"),
       "DEL     QB7ZZ   00   65535  A                       QB7ZZ.#32.ZZZ.EU"},
      {"CHANGED 255, every field at its maximum", KEPT_ACTION,
       Rec()
           .call("QA1ABC")
           .changed('\xFF')
           .seen(12345)
           .name("Abcdefghijkl")
           .a_zip("12345678")
           .a_home("QA1ABC.#32.ZZZ.EU.AAAAAAAAAAAAAAAAAAAAAA"),
       "        QA1ABC  FF   12345  Abcdefghijkl  12345678  QA1ABC.#32.ZZZ.EU.AAAAAAAAAAAAAAAAAAAAAA"},
      {"T_ZIP, T_HOME and the QTHs are not listed", KEPT_ACTION,
       Rec().call("Q").changed('\x0A').seen(7).t_zip("T-ZIP").t_home("T.HOME.X").a_qth("Here").t_qth("There"),
       "        Q       0A       7                          "},
  };
  for (const RowCase& c : cases) EXPECT_EQ(listing_row(c.action, c.rec.rec()), c.row) << c.what;
  // The home BBS starts after 52 characters: the zip code begins at offset 42, is padded to 8 and
  // is followed by two blanks. A row without a home keeps those trailing blanks.
  EXPECT_EQ(listing_row(KEPT_ACTION, cases[0].rec.rec()).size(), 52u);
}

TEST(Listing, EmptyDatabaseGivesHeadingEmptyLineAndFinished) {
  FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
  p.put("WP.SYS", {});
  ASSERT_EQ(run(p), 0);
  // HEADING ends its last line and the closing text opens with another line break, which makes the
  // empty line between them.
  EXPECT_EQ(p.text("WP.LST"), HEADING + "\r\nFinished.\r\n");
}

// Rows follow the walk: buckets 1..39 in key order, kept and erased mixed,
// then the rejected records in file order; every row shows the normalised
// record as it is written.
TEST(Listing, RunListsEveryRecordInWalkOrder) {
  FakePlatform p({"--record-size=194", "/L", "WP.SYS"});
  // The input order differs from the walk on purpose: 1A1AA is fourth here but listed first, and
  // the three rejected records stand between good ones.
  p.put("WP.SYS", database({
                      Rec().call("QC3CC").name("carl").seen(3).a_zip("ab 1").a_home("QC3CC.#32.ZZZ.EU"),
                      Rec().call("qa1aa").name("anna").a_home("QA1AA.#32.ZZZ.EU"),  // rejected: small first letter
                      Rec().call("QB2BB").name("BOB").a_home("QZ9ZZ"),              // home BBS unknown
                      Rec().call("1A1AA").name("one").a_home("1A1AA.#32.ZZZ.EU"),
                      Rec().call("QD4DD").name("dora"),                              // rejected: no home
                      Rec().call("#X").a_home("QC3CC.#32.ZZZ.EU"),                  // rejected callsign
                      Rec().call("QE5EE").name("eve").a_home("QC3CC"),              // repaired from QC3CC
                  }));
  ASSERT_EQ(run(p), 0);
  // QB2BB is erased yet keeps its place in key order, because its callsign is usable and only its
  // home is unknown. The rejected QA1AA, QD4DD and #X follow at the end. Normalising turns "carl"
  // into "Carl", "ab 1" into "AB-1" and the rejected "qa1aa" into "QA1AA". The bare home of QE5EE
  // is filled in from QC3CC's record, and its Up column goes from 00 to 49.
  const std::string rows =
      "        1A1AA   00       0  One                     1A1AA.#32.ZZZ.EU\r\n"
      "DEL     QB2BB   00       0  Bob                     QZ9ZZ\r\n"
      "        QC3CC   00       3  Carl          AB-1      QC3CC.#32.ZZZ.EU\r\n"
      "        QE5EE   49       0  Eve                     QC3CC.#32.ZZZ.EU\r\n"
      "DEL     QA1AA   00       0  Anna                    QA1AA.#32.ZZZ.EU\r\n"
      "DEL     QD4DD   00       0  Dora                    \r\n"
      "DEL     #X      00       0                          QC3CC.#32.ZZZ.EU\r\n";
  EXPECT_EQ(p.text("WP.LST"), HEADING + rows + "\r\nFinished.\r\n");
}

}  // namespace
}  // namespace quivant::testing
