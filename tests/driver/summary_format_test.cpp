// The summary's form of a text: printable bytes as they are, every other
// byte and "\" as \xHH, "-" for the empty text.

#include "driver/summary_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quivant::testing {
namespace {

using namespace std::string_view_literals;

std::string escaped(std::string_view text) {
  std::string out;
  append_summary_text(out, text);
  return out;
}

// The grammar read back, as a script would: "-" alone is the empty text,
// \xHH a byte, any other byte itself. Empty on a text it does not allow.
std::string decoded(std::string_view value, bool& ok) {
  ok = true;
  if (value == "-") return {};
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte <= 0x20 || byte >= 0x7F) ok = false;
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (i + 3 >= value.size() || value[i + 1] != 'x' || !hex(value[i + 2]) || !hex(value[i + 3])) {
      ok = false;
      return {};
    }
    out += static_cast<char>(std::stoi(std::string(value.substr(i + 2, 2)), nullptr, 16));
    i += 3;
  }
  return out;
}

TEST(SummaryFormat, TextsAreWrittenInTheirEscapedForm) {
  static const struct {
    std::string_view text, form;
  } cases[] = {
      {"", "-"},
      {"-", "\\x2D"},
      {"--", "--"},
      {"F6FBB.FMLR.FRA.EU", "F6FBB.FMLR.FRA.EU"},
      {" G4AB", "\\x20G4AB"},
      {"A B", "A\\x20B"},
      {"\\", "\\x5C"},
      {"\\x20", "\\x5Cx20"},
      {"!~", "!~"},
      {"\x7F", "\\x7F"},
      {"\x80\x9A\xFF", "\\x80\\x9A\\xFF"},
      {"x\n/EX\r\n", "x\\x0A/EX\\x0D\\x0A"},
      {"\x01\t\x1F", "\\x01\\x09\\x1F"},
      {"a\0b"sv, "a\\x00b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form));
    EXPECT_EQ(escaped(c.text), c.form);
  }
}

// Every byte alone and beside another reads back as it was, and the form
// holds no blank, control byte or byte above 0x7E.
TEST(SummaryFormat, EveryByteReadsBackFromAFormOfPrintableBytes) {
  for (int a = 0; a < 256; ++a) {
    for (const int b : {-1, 0, int{'A'}, int{'\\'}, int{'-'}, 255}) {
      std::string text(1, static_cast<char>(a));
      if (b >= 0) text += static_cast<char>(b);
      const std::string form = escaped(text);
      bool ok = false;
      EXPECT_EQ(decoded(form, ok), text) << form;
      EXPECT_TRUE(ok) << form;
    }
  }
}

TEST(SummaryFormat, LinesAreAKeyABlankAndTheValue) {
  EXPECT_EQ(summary_line("records-read", 134217711), "records-read 134217711\n");
  EXPECT_EQ(summary_line("partial-bytes", 0), "partial-bytes 0\n");
  EXPECT_EQ(summary_text_line("database", "/var/ax25/fbb/wp/wp.sys"), "database /var/ax25/fbb/wp/wp.sys\n");
  EXPECT_EQ(summary_text_line("error-line", ""), "error-line -\n");
}

}  // namespace
}  // namespace quivant::testing
