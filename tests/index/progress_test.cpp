/*
 * Pins down the progress text character by character, first for Progress and close_progress alone
 * and then as the index build pass prints it. RecordingConsole collects the text and notes how
 * much was flushed, and lines() cuts it into rows for comparison. The expected rows follow one
 * rule: a mark every 20 counts, with stronger marks at 100 and 500 and a number at each 1000.
 */
#include "index/progress.hpp"
#include "support/platform_shorthands.hpp"

#include <gtest/gtest.h>

#include "support/worker_pool.hpp"

#include <string>
#include <vector>

#include "index/build_pass.hpp"
#include "support/fake_platform.hpp"
#include "support/record_builder.hpp"
#include "support/text_output.hpp"

namespace quivant::testing {
namespace {

// Standard output that remembers how much of its text had been flushed.
class RecordingConsole final : public TextFile {
 public:
  const std::string& name() const override { return name_; }
  // Leaves flushed alone, so text written without a later flush shows as flushed being smaller
  // than text.size().
  bool write(std::string_view t) override {
    text += t;
    return true;
  }
  bool flush() override {
    flushed = text.size();
    return true;
  }
  // Sync and close count as a flush as well.
  bool sync() override { return flush(); }
  bool close() override { return flush(); }
  std::string last_error() const override { return {}; }

  std::string text;
  std::size_t flushed = 0;

 private:
  std::string name_ = "standard output";
};

// The text split at CR LF; a last piece without its line end is kept as is,
// so a missing line end shows up as an extra element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Resumes after the two line end characters, so two line ends in a row give an empty element.
  // Text that ends in a line end gives no extra one.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    out.push_back(text.substr(at, end - at));
  if (at < text.size()) out.push_back(text.substr(at) + "<no line end>");
  return out;
}

// Fifty marks for 1000 counts, one per 20: each fifth is a colon, but at 500 and 1000 a bar takes
// its place.
const std::string kFullLine = "....:....:....:....:....|....:....:....:....:....|";

// Each count goes to a fresh Progress, so the mark must follow from the count alone and not from
// earlier steps. Where several intervals fit, the largest wins: 100 is also a multiple of 20 but
// gives only a colon.
TEST(Progress, MarkForOneCount) {
  static const struct {
    std::int64_t n;
    const char* plain;
    const char* grouped;  // with the 7-blank continuation
  } cases[] = {
      {1, "", ""},
      {19, "", ""},
      {20, ".", "."},
      {21, "", ""},
      {80, ".", "."},
      {100, ":", ":"},
      {120, ".", "."},
      {400, ":", ":"},
      {500, "|", "|"},
      {1500, "|", "|"},
      {1000, "|  1000\r\n", "|  1000\r\n       "},
      {2000, "|  2000\r\n", "|  2000\r\n       "},
      {10000, "| 10000\r\n", "| 10000\r\n       "},
      {99000, "| 99000\r\n", "| 99000\r\n       "},
      {100000, "| 100000\r\n", "| 100000\r\n       "},
      {2147483000, "| 2147483000\r\n", "| 2147483000\r\n       "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    RecordingConsole plain;
    Progress(plain).step(c.n);
    EXPECT_EQ(plain.text, c.plain);
    RecordingConsole grouped;
    Progress(grouped, 7).step(c.n);
    EXPECT_EQ(grouped.text, c.grouped);
  }
}

// The count follows on the current row, with no line end before it, and the text is flushed at the
// end.
TEST(Progress, ClosingIsABlankAndTheCount) {
  static const struct {
    std::int64_t n;
    const char* text;
  } cases[] = {{0, " 0\r\n"}, {19, " 19\r\n"}, {1000, " 1000\r\n"}, {123456, " 123456\r\n"}};
  for (const auto& c : cases) {
    RecordingConsole console;
    close_progress(console, c.n);
    EXPECT_EQ(console.text, c.text);
    EXPECT_EQ(console.flushed, console.text.size());
  }
}

TEST(Progress, EveryMarkIsFlushedAtOnce) {
  RecordingConsole console;
  Progress progress(console, 7);
  for (std::int64_t n = 1; n <= 2100; ++n) {
    const std::size_t before = console.text.size();
    progress.step(n);
    // Counts that print nothing are skipped. The range up to 2100 takes in two thousand marks,
    // whose line end and indent must be flushed too.
    if (console.text.size() != before) {
      ASSERT_EQ(console.flushed, console.text.size()) << n;
    }
  }
}

TEST(Progress, AHundredThousandCounts) {
  RecordingConsole console;
  Progress progress(console);
  for (std::int64_t n = 1; n <= 100000; ++n) progress.step(n);
  close_progress(console, 100000);
  const auto rows = lines(console.text);
  // A hundred full rows and the closing count, which stands on a row of its own because the last
  // mark ended its line.
  ASSERT_EQ(rows.size(), 101u);
  EXPECT_EQ(rows[0], kFullLine + "  1000");
  EXPECT_EQ(rows[8], kFullLine + "  9000");
  EXPECT_EQ(rows[9], kFullLine + " 10000");
  EXPECT_EQ(rows[98], kFullLine + " 99000");
  EXPECT_EQ(rows[99], kFullLine + " 100000");  // all six digits, no blank of padding
  EXPECT_EQ(rows[100], " 100000");
  // Fifty marks and six places for the number; from 100000 on the number needs seven.
  EXPECT_EQ(rows[0].size(), 56u);
}

TEST(Progress, GroupedRowsContinueUnderTheirHeading) {
  // The prefix counting writes a group's heading and closing; the progress
  // rule only indents the line after a thousand mark.
  RecordingConsole console;
  // The heading is seven characters long, which matches the indent of 7 given to Progress.
  say(console, "... K: ");
  Progress progress(console, 7);
  for (std::int64_t n = 1; n <= 1030; ++n) progress.step(n);
  close_progress(console, 1030);
  const auto rows = lines(console.text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "... K: " + kFullLine + "  1000");
  // Seven blanks of indent, the dot for 1020, then the closing count.
  EXPECT_EQ(rows[1], "       . 1030");
}

// The rows of the index build pass over `records` records.
std::vector<std::string> build_pass_rows(std::size_t records) {
  // The records are all alike, since the rows depend only on how many there are.
  FakePlatform p;
  p.put("WP.SYS", database(std::vector<Rec>(records, Rec::station("QB7XYZ"))));
  auto src = open_record_file(p, "WP.SYS", NARROW_RECORD_SIZE);
  WorkerPool sequential(1);
  RecordChecksum checksum;
  (void)build_index(*src, src->size(), checksum, p.console(), p.interrupt, sequential);
  return lines(p.out);
}

// The last, empty row is the blank line after the count. For 1234 records the second row has
// eleven marks, as 234 / 20 is 11 with a remainder.
TEST(Progress, BuildPassRows) {
  static const std::string heading = "Creating index to database.";
  static const struct {
    std::size_t records;
    std::vector<std::string> rows;
  } cases[] = {
      {0, {heading, " 0", ""}},
      {1, {heading, " 1", ""}},
      {19, {heading, " 19", ""}},
      {20, {heading, ". 20", ""}},
      {1000, {heading, kFullLine + "  1000", " 1000", ""}},
      {1234, {heading, kFullLine + "  1000", "....:....:. 1234", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    EXPECT_EQ(build_pass_rows(c.records), c.rows);
  }
}

}  // namespace
}  // namespace quivant::testing
