/*
 * Turns the command-line words into an Arguments value in one pass, starting from the struct's
 * defaults. Options may stand before, between or after the two positional words, which are
 * collected on the way and interpreted only after the loop. The first problem found ends the
 * parse, so a bad option is reported ahead of a bad record count.
 */
#include "wpgen/options.hpp"

#include <charconv>
#include <string_view>

namespace quivant::wpgen {
namespace {

// Whole decimal text only: no sign, no blanks, nothing after the digits.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12x" converts to 12 without an error but leaves `end` at the x, while
  // a number beyond 64 bits sets `ec`.
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Order> parse_order(std::string_view text) {
  if (text == "random") return Order::random;
  if (text == "sorted") return Order::sorted;
  if (text == "reverse") return Order::reverse;
  return std::nullopt;
}

}  // namespace

std::optional<Arguments> parse_arguments(const std::vector<std::string>& args, std::string& error) {
  Arguments out;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--seed" || arg == "--order" || arg == "--record-size") {
      if (i + 1 == args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      // Advancing `i` here keeps the value from being read as an option itself: "--seed --order"
      // is a bad seed. A repeated option overwrites the earlier value.
      const std::string& value = args[++i];
      if (arg == "--seed") {
        if (!parse_number(value, out.seed)) {
          error = "bad seed: " + value;
          return std::nullopt;
        }
      } else if (arg == "--record-size") {
        if (value != "194" && value != "202") {
          error = "bad record size: " + value + " (194 or 202)";
          return std::nullopt;
        }
        out.record_size = value == "194" ? 194 : 202;
      } else if (const auto order = parse_order(value)) {
        out.order = *order;
      } else {
        error = "bad order: " + value + " (random, sorted or reverse)";
        return std::nullopt;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option: " + arg;
      return std::nullopt;
    } else {
      // A lone "-" lands here too, since an option needs a second character.
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    error = "expected a record count and an output file";
    return std::nullopt;
  }
  if (!parse_number(positional[0], out.count)) {
    error = "bad record count: " + positional[0];
    return std::nullopt;
  }
  // Generator requires this bound; a count of 0 passes.
  if (out.count > MAX_RECORDS) {
    error = "too many records: " + positional[0] + " (at most " + std::to_string(MAX_RECORDS) + ")";
    return std::nullopt;
  }
  out.output = positional[1];
  return out;
}

std::string usage() {
  return "usage: wpgen [--seed S] [--order random|sorted|reverse] [--record-size 194|202] N OUTPUT\n"
         "Writes N made-up White Pages records (194 bytes each, or 202 with 64-bit dates) to OUTPUT.\n";
}

}  // namespace quivant::wpgen
