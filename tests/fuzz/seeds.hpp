#pragma once
// The seed databases of the fuzz corpus, built in code: each a few records
// that lead the run down one of its roads (clean stations, home fields to
// clean, repairs from the home BBS, rejected callsigns, duplicates, a partial
// last record, bytes that no record builder would write).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/record_builder.hpp"

namespace quivant::testing {

struct SeedDatabase {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<SeedDatabase> seed_databases() {
  std::vector<SeedDatabase> seeds;
  seeds.push_back({"empty", {}});
  seeds.push_back({"stations", database({
      Rec::station("QB7XYZ").name("jean paul").a_zip("ab1 2cd").a_qth("STRATFORD-UPON-AVON").seen(65535),
      Rec::station("QA1XYZ").name("o'neil,pat").t_zip("75_001").t_qth("new_york").changed('I'),
      Rec::station("2A0ABC").name("McDONALD").a_qth("2ND AVENUE").a_date(-1).t_date(0x7fffffff),
      Rec::station("QA1AB").spare('S').name("\x80" "ric \x9a" "ber"),
  })});
  seeds.push_back({"cleaning", database({
      Rec().call("QA1AAA").a_home("qa1aaa.#32.zzz.eu,"),
      Rec().call("QA2AAA").t_home("qa2aaa@QB7XYZ.#32.ZZZ.EU"),
      Rec().call("QA3AAA").a_home(",.:QA3AAA,#32,ZZZ,EU:.").t_home("QA3AAA_#32.ZZZ"),
      Rec().call("QA4AAA").a_home("QA4AAA.,B.C"),
      Rec().call("QA5AAA").a_home("QA5AAA..B.C").t_home("@"),
      Rec().call("QA6AAA").a_home("QA6 AAA.#32.ZZZ"),
  })});
  seeds.push_back({"repairs", database({
      Rec::station("QB7XYZ"),
      Rec().call("QC3AAA").a_home("QB7XYZ"),
      Rec().call("QC4AAA").t_home("QB7XYZ.X"),
      Rec().call("QC5AAA").a_home("QC5AAA"),
      Rec().call("QC6AAA").a_home("QZ9ZZZ.Y"),
      Rec().call("QC7AAA").a_home("QC3AAA"),
      Rec().call("QC8AAA").a_home("QC6AAA"),
  })});
  seeds.push_back({"rejected", database({
      Rec().call("bad").a_home("BAD.#32.ZZZ.EU"),
      Rec().a_home("QB7XYZ.#32.ZZZ.EU"),
      Rec().call("/QB7").a_home("QB7XYZ.#32.ZZZ.EU"),
      Rec().call("QB8XYZ"),
      Rec().call("QB9XYZ").a_home("@,").t_home(".:"),
      Rec().call("-.:").a_home("QB7XYZ.#32.ZZZ.EU"),
      Rec::station("QB7XYZ"),
  })});
  {
    auto bytes = database({Rec::station("QB7XYZ"), Rec::station("QB7XYZ").name("second"),
                           Rec::station("QA1XYZ"), Rec::station("QB7XYZ").name("third")});
    bytes.insert(bytes.end(), 100, 'Q');  // a partial last record
    seeds.push_back({"duplicates", std::move(bytes)});
  }
  // The same roads on a 64-bit board's records.
  for (std::size_t i = 1, n = seeds.size(); i < n; ++i)
    seeds.push_back({seeds[i].name + "-202", widened(seeds[i].bytes)});
  {
    // Whole records with no NUL in any field, and with every byte value.
    std::vector<std::uint8_t> bytes(2 * NARROW_RECORD_SIZE, 'A');
    for (std::size_t i = 0; i < NARROW_RECORD_SIZE; ++i) bytes[NARROW_RECORD_SIZE + i] = static_cast<std::uint8_t>(i + 62);
    seeds.push_back({"raw", std::move(bytes)});
  }
  return seeds;
}

}  // namespace quivant::testing
