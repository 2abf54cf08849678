#include "analysis/prefix_index.hpp"
#include "support/platform_shorthands.hpp"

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

const std::string TITLES = "Occurs  Prefix  Occurs  Prefix  Occurs  Prefix  Occurs  Prefix  Occurs  Prefix";
const std::string UNDERLINE = "~~~~~~~ ~~~~~~  ~~~~~~~ ~~~~~~  ~~~~~~~ ~~~~~~  ~~~~~~~ ~~~~~~  ~~~~~~~ ~~~~~~";
const std::string TILDES(39, '~');

std::string heading(std::string_view range) {
  return std::string("White Pages Prefix summary: 2026-12-22") + std::string(38 - range.size(), ' ') + std::string(range);
}

// A whole page: heading, underlines, the given rows then empty rows up to 50,
// the closing underline and the form feed.
std::string page(std::string_view range, const std::vector<std::string>& rows) {
  std::string out = heading(range) + "\r\n" + TILDES + "\r\n" + TITLES + "\r\n" + UNDERLINE + "\r\n";
  for (std::size_t r = 0; r < 50; ++r) out += (r < rows.size() ? rows[r] : std::string()) + "\r\n";
  return out + UNDERLINE + "\r\n\f";
}

// The pages of an index file, each with its form feed.
std::vector<std::string> pages_of(const std::string& idx) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < idx.size()) {
    const auto ff = idx.find('\f', at);
    const auto end = ff == std::string::npos ? idx.size() : ff + 1;
    out.push_back(idx.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (auto crlf = text.find("\r\n"); crlf != std::string::npos; crlf = text.find("\r\n", at)) {
    out.push_back(text.substr(at, crlf - at));
    at = crlf + 2;
  }
  out.push_back(text.substr(at));
  return out;
}


// A /X run over `records` (of 194 bytes: callsigns without a digit, as
// some of these are, tell no record size).
struct IndexedRun {
  explicit IndexedRun(const std::vector<Rec>& records) : p({"--record-size=194", "/X", "WP.SYS"}) {
    p.put("WP.SYS", database(records));
    EXPECT_EQ(run(p), 0) << p.out;
  }
  FakePlatform p;
};

std::vector<Rec> stations(std::initializer_list<std::string_view> calls) {
  std::vector<Rec> out;
  for (const auto c : calls) out.push_back(Rec::station(c));
  return out;
}

// "QA000", "QA001", ...: distinct prefixes in key order.
std::vector<Rec> numbered_stations(int n) {
  std::vector<Rec> out;
  for (int i = 0; i < n; ++i) {
    const std::string digits = std::to_string(i);
    std::string call("QA");
    call.append(3 - digits.size(), '0');
    call += digits;
    out.push_back(Rec::station(call));
  }
  return out;
}

TEST(PrefixIndex, PrefixOfCallsign) {
  static const std::pair<std::string_view, std::string_view> cases[] = {
      {"QA1XYZ", "QA1"}, {"QB12C", "QB12"}, {"QA1B-5", "QA1"}, {"QA1X2", "QA1X2"}, {"QAB", ""},
      {"Q", ""},         {"-AB", ""},       {"QA1-", "QA1"},   {"Q#1AB", "Q#1"}, {"1", "1"},
      {"QA1B2", "QA1B2"}, {"QA12-B", "QA12"}, {"", ""},
  };
  for (const auto& [call, prefix] : cases) EXPECT_EQ(prefix_of(call), prefix) << call;
}

// An entry is 14 characters under its title: the count right-aligned in 7,
// a blank, the prefix and blanks to 6, at least one; a six-character prefix
// or a count of more than 7 digits widens it and shifts the rest of its row.
TEST(PrefixIndex, SummaryPageLayout) {
  static const struct {
    const char* what;
    std::vector<std::pair<std::int32_t, std::string_view>> entries;
    std::string_view range;
    std::vector<std::string> rows;
  } cases[] = {
      {"one entry", {{12, "QA1"}}, "QA1-QA1", {"     12 QA1   "}},
      {"empty prefix: the count then seven blanks", {{2, ""}, {1, "QA1234"}}, "-QA1234",
       {"      2       ", "      1 QA1234 "}},
      {"six-character prefixes at both ends of the range", {{1, "QA1234"}, {1, "QB1234"}}, "QA1234-QB1234",
       {"      1 QA1234 ", "      1 QB1234 "}},
      {"a count wider than its column", {{12345678, "QA1"}}, "QA1-QA1", {"12345678 QA1   "}},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    auto idx = create_text_file(p, "WP.IDX");
    INDICES table{};
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      table[i].COUNT = c.entries[i].first;
      table[i].PREFIX.assign(c.entries[i].second);
    }
    WRITEINDEX(*idx, table, static_cast<std::uint8_t>(c.entries.size() - 1), "2026-12-22");
    ASSERT_TRUE(idx->flush());
    EXPECT_EQ(p.text("WP.IDX"), page(c.range, c.rows)) << c.what;
  }
}

// Entries run down the columns: row r shows entries r, 50 + r, ... up to the
// last one; a six-character prefix in column 0 shifts the rest of its row.
TEST(PrefixIndex, EntriesRunDownTheColumns) {
  FakePlatform p;
  auto idx = create_text_file(p, "WP.IDX");
  INDICES table{};
  for (int i = 0; i <= 120; ++i) {
    table[static_cast<std::size_t>(i)].COUNT = i + 1;
    table[static_cast<std::size_t>(i)].PREFIX.assign(cat({"P", std::to_string(i)}));
  }
  table[1].PREFIX.assign("QA1234");
  WRITEINDEX(*idx, table, 120, "2026-12-22");
  ASSERT_TRUE(idx->flush());
  const auto lines = lines_of(p.text("WP.IDX"));
  ASSERT_EQ(lines.size(), 56u);
  EXPECT_EQ(lines[0], heading("P0-P120"));
  EXPECT_EQ(lines[4], "      1 P0      " "     51 P50     " "    101 P100  ");
  EXPECT_EQ(lines[5], "      2 QA1234 " "       52 P51     " "    102 P101  ");
  EXPECT_EQ(lines[24], "     21 P20     " "     71 P70     " "    121 P120  ");
  EXPECT_EQ(lines[25], "     22 P21     " "     72 P71   ");
  EXPECT_EQ(lines[53], "     50 P49     " "    100 P99   ");
  EXPECT_EQ(lines[54], UNDERLINE);
  EXPECT_EQ(lines[55], "\f");
}

// The worked example: QA1 occurs in two separate runs and gets two entries.
TEST(PrefixIndex, EachRunOfAPrefixIsAnEntry) {
  const IndexedRun indexed(stations({"QA1C", "QA1B2", "QA1B"}));
  const FakePlatform& p = indexed.p;
  EXPECT_EQ(p.text("WP.IDX"), page("QA1-QA1", {"      1 QA1   ", "      1 QA1B2 ", "      1 QA1   "}));
  EXPECT_EQ(transfer_console(p.out), "... Q:  3\r\n");
}

TEST(PrefixIndex, OneRecordGivesAPageWithTheSamePrefixOnBothSides) {
  const IndexedRun indexed(stations({"QB12C"}));
  const FakePlatform& p = indexed.p;
  EXPECT_EQ(p.text("WP.IDX"), page("QB12-QB12", {"      1 QB12  "}));
  EXPECT_EQ(transfer_console(p.out), "... Q:  1\r\n");
}

// Callsigns of letters only share an entry with the empty prefix; their
// group is named by their first character, so they stay in the group of the
// heading written last.
TEST(PrefixIndex, LettersOnlyCallsignsShareAnEmptyPrefix) {
  const IndexedRun indexed(stations({"QA1A", "QAB", "QAC", "QB1A", "ZZZ"}));
  const FakePlatform& p = indexed.p;
  EXPECT_EQ(p.text("WP.IDX"),
            page("QA1-", {"      1 QA1   ", "      2       ", "      1 QB1   ", "      1       "}));
  EXPECT_EQ(transfer_console(p.out), "... Q:  4\r\n... Z:  1\r\n");
}

TEST(PrefixIndex, ExactlyOneFullPage) {
  const IndexedRun indexed(numbered_stations(250));
  const FakePlatform& p = indexed.p;
  const auto pages = pages_of(p.text("WP.IDX"));
  ASSERT_EQ(pages.size(), 1u);
  const auto lines = lines_of(pages[0]);
  ASSERT_EQ(lines.size(), 56u);
  EXPECT_EQ(lines[0], heading("QA000-QA249"));
  EXPECT_EQ(lines[4], "      1 QA000   " "      1 QA050   " "      1 QA100   " "      1 QA150   " "      1 QA200 ");
  EXPECT_EQ(lines[53], "      1 QA049   " "      1 QA099   " "      1 QA149   " "      1 QA199   " "      1 QA249 ");
  for (std::size_t r = 4; r < 54; ++r) EXPECT_EQ(lines[r].size(), 78u) << "row " << r - 4;
  EXPECT_EQ(lines[55], "\f");
  EXPECT_EQ(transfer_console(p.out), "... Q: ....:....:.. 250\r\n");
}

// The 251st entry sends the full page out first; the last page then holds
// that one entry and 49 empty rows.
TEST(PrefixIndex, OneEntryMoreThanAPage) {
  const IndexedRun indexed(numbered_stations(251));
  const FakePlatform& p = indexed.p;
  const auto pages = pages_of(p.text("WP.IDX"));
  ASSERT_EQ(pages.size(), 2u);
  const auto first = lines_of(pages[0]);
  ASSERT_EQ(first.size(), 56u);
  EXPECT_EQ(first[0], heading("QA000-QA249"));
  EXPECT_EQ(first[53], "      1 QA049   " "      1 QA099   " "      1 QA149   " "      1 QA199   " "      1 QA249 ");
  EXPECT_EQ(pages[1], page("QA250-QA250", {"      1 QA250 "}));
  EXPECT_EQ(transfer_console(p.out), "... Q: ....:....:.. 251\r\n");
}

// A group line per first character, closed by the group's count when the next
// group begins; after a thousand mark the marks go on under the heading.
TEST(PrefixIndex, ConsoleGroupsByFirstCharacter) {
  std::vector<Rec> records;
  for (int i = 0; i < 1030; ++i) records.push_back(Rec::station("K1AA"));
  for (int i = 0; i < 45; ++i) records.push_back(Rec::station("G1AA"));
  for (int i = 0; i < 3; ++i) records.push_back(Rec::station("D1AA"));
  const IndexedRun indexed(records);
  const FakePlatform& p = indexed.p;
  EXPECT_EQ(transfer_console(p.out),
            "... D:  3\r\n"
            "... G: .. 45\r\n"
            "... K: ....:....:....:....:....|....:....:....:....:....|  1000\r\n"
            "       . 1030\r\n");
  EXPECT_EQ(p.text("WP.IDX"), page("D1-K1", {"      3 D1    ", "     45 G1    ", "   1030 K1    "}));
}

// Erased records (rejected, or not VALID) are neither counted nor marked, and
// do not break a run of their prefix.
TEST(PrefixIndex, ErasedRecordsAreNotCounted) {
  std::vector<Rec> records;
  records.push_back(Rec().call("1A1A").a_home("QZ9ZZ"));
  records.push_back(Rec::station("QA1A"));
  for (int i = 0; i < 25; ++i) records.push_back(Rec().call("QA1B").a_home("QZ9ZZ"));
  records.push_back(Rec::station("QA1C"));
  for (int i = 0; i < 21; ++i) records.push_back(Rec::station("#1"));
  const IndexedRun indexed(records);
  const FakePlatform& p = indexed.p;
  EXPECT_EQ(p.text("WP.IDX"), page("QA1-QA1", {"      2 QA1   "}));
  EXPECT_EQ(transfer_console(p.out), "... Q:  2\r\n");
  EXPECT_EQ(record_count(p.data("WP.DEL")), 47u);
}

// With no record counted at all no page is written.
TEST(PrefixIndex, NothingCountedLeavesTheIndexFileEmpty) {
  static const std::vector<Rec> cases[] = {
      {},
      {Rec::station("#1"), Rec().call("QA1A").a_home("QZ9ZZ"), Rec().call("qa1a").a_home("QA1A.#32.ZZZ.EU")},
  };
  for (const auto& records : cases) {
    const IndexedRun indexed(records);
    const FakePlatform& p = indexed.p;
    ASSERT_TRUE(p.exists("WP.IDX"));
    EXPECT_EQ(p.text("WP.IDX"), "");
    EXPECT_EQ(transfer_console(p.out), " 0\r\n");
  }
}

}  // namespace
}  // namespace quivant::testing
