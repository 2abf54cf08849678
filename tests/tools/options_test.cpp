/*
 * Runs parse_arguments over two tables of command lines, given without the program name, and
 * checks either the options returned or the error text. A new form or a new error needs only
 * another row.
 */
#ifdef QUIVANT_HAVE_WPGEN

#include "wpgen/options.hpp"

#include <gtest/gtest.h>

namespace quivant::wpgen {
namespace {

TEST(WpgenOptions, AcceptsTheDocumentedForms) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t seed;
    Order order;
    std::uint64_t count;
    std::string output;
  };
  // Options left out give seed 1 and random order. They may stand before, between or after the two
  // plain arguments, and a repeated option takes its last value. A lone "-" is an output name, not
  // an option, and the seed may use all 64 bits.
  static const Case cases[] = {
      {{"10", "WP.SYS"}, 1, Order::random, 10, "WP.SYS"},
      {{"--seed", "42", "0", "out"}, 42, Order::random, 0, "out"},
      {{"--order", "sorted", "1000000", "a/b.sys"}, 1, Order::sorted, 1000000, "a/b.sys"},
      {{"5", "--order", "reverse", "x", "--seed", "18446744073709551615"}, 18446744073709551615ull, Order::reverse, 5, "x"},
      {{"--order", "random", "--order", "sorted", "3", "-"}, 1, Order::sorted, 3, "-"},
      {{std::to_string(MAX_RECORDS), "big"}, 1, Order::random, MAX_RECORDS, "big"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto got = parse_arguments(c.args, error);
    // Must stop the test on failure, since the lines below dereference got.
    ASSERT_TRUE(got) << c.args[0] << ": " << error;
    EXPECT_EQ(got->seed, c.seed);
    EXPECT_EQ(got->order, c.order);
    EXPECT_EQ(got->count, c.count);
    EXPECT_EQ(got->output, c.output);
  }
}

TEST(WpgenOptions, RejectsBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A leading dash is judged before the number, so "-5" is an unknown option while "+5" is a bad
  // count. Twenty nines do not fit in 64 bits and are a bad count too; MAX_RECORDS + 1 is readable
  // but too many.
  static const Case cases[] = {
      {{}, "expected a record count and an output file"},
      {{"10"}, "expected a record count and an output file"},
      {{"10", "a", "b"}, "expected a record count and an output file"},
      {{"ten", "a"}, "bad record count: ten"},
      {{"-5", "a"}, "unknown option: -5"},
      {{"+5", "a"}, "bad record count: +5"},
      {{"5x", "a"}, "bad record count: 5x"},
      {{"99999999999999999999", "a"}, "bad record count: 99999999999999999999"},
      {{std::to_string(MAX_RECORDS + 1), "a"}, "too many records"},
      {{"--seed", "1a", "5", "a"}, "bad seed: 1a"},
      {{"5", "a", "--seed"}, "--seed needs a value"},
      {{"--order", "shuffled", "5", "a"}, "bad order: shuffled"},
      {{"--count", "5", "a"}, "unknown option: --count"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_arguments(c.args, error)) << c.error;
    // Only the beginning is compared, so a message may carry more text after it.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
}

}  // namespace
}  // namespace quivant::wpgen

#endif  // QUIVANT_HAVE_WPGEN
