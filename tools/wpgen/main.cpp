// wpgen: writes a made-up White Pages database.
#include <cstdio>
#include <string>
#include <vector>

#include "wpgen/generator.hpp"
#include "wpgen/options.hpp"

// Exit status 2 means a bad command line, reported with the usage text before any output is
// attempted; 1 means the database could not be written; 0 means success.
int main(int argc, char** argv) {
  using namespace quivant::wpgen;
  std::string error;
  const auto args = parse_arguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!args) {
    std::fprintf(stderr, "wpgen: %s\n%s", error.c_str(), usage().c_str());
    return 2;
  }
  if (!write_database(args->seed, args->order, args->count, args->record_size, args->output, error)) {
    std::fprintf(stderr, "wpgen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
