// libFuzzer target: any bytes, of any length, as the White Pages database of
// a whole run with /H /L /X in memory. Besides crashes and sanitizer reports,
// a run that loses, duplicates or wrongly changes a record is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/whole_run_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = quivant::testing::check_whole_run({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "whole run check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
