#pragma once
// The command line of wpgen:
//   wpgen [--seed S] [--order random|sorted|reverse] [--record-size 194|202] N OUTPUT

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wpgen/generator.hpp"

namespace quivant::wpgen {

struct Arguments {
  std::uint64_t seed = 1;
  Order order = Order::random;
  std::size_t record_size = 194;  // of the records written
  std::uint64_t count = 0;
  std::string output;
};

// The arguments after the program name. On a bad command line: nullopt, with
// what is wrong in `error`.
std::optional<Arguments> parse_arguments(const std::vector<std::string>& args, std::string& error);

// The usage lines, ending with a line feed.
std::string usage();

}  // namespace quivant::wpgen
