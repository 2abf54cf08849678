// Writes the seed databases of the fuzz corpus into the directory named by
// the first argument, one file per seed.

#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/seeds.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  for (const auto& seed : quivant::testing::seed_databases()) {
    const std::string name = std::string(argv[1]) + "/" + seed.name;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
