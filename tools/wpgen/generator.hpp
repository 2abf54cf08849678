#pragma once
// wpgen: a made-up White Pages database for tests, the demo and benchmarks.
//
// Record i of a database depends only on the seed, the record count and i,
// so the sorted and reversed databases hold exactly the records of the random
// one, and the same arguments give the same bytes with every compiler and
// library (the generator has its own PRNG and no library distributions).
//
// What a database holds, by share of records:
//   - about 2%: BBS stations, each its own home BBS (CALLSIGN.#REGION.CTY.CONT),
//     spread evenly over the file; their callsigns are unique;
//   - most of the rest: stations whose home fields name one of those BBSes,
//     in mixed case, with commas, stray dots or a "CALL@" in front;
//   - about 5%: stations whose home field is a bare BBS callsign (or has one
//     dot, or two dots in a row): the home BBS check can repair them;
//   - a few percent unusable: callsigns in lower case, empty or starting with
//     a blank or a sign; no home field at all; home fields that cannot be
//     repaired (naming the station itself, an unknown BBS, or holding an
//     accented letter or a blank).
// Names, zip codes and QTHs come in mixed case with separators and some
// code-page-437 accents. Every record has its own A_DATE, so a record can be
// followed through a run that reorders the database.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/callsign_key.hpp"
#include "support/wp_record.hpp"

namespace quivant::wpgen {

enum class Order { random, sorted, reverse };

// splitmix64: small, fast, and the same sequence everywhere.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in 0 .. n-1 (n >= 1).
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
  }
  // True `per_mille` times in a thousand.
  bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }

 private:
  std::uint64_t state_;
};

// A_DATE of the first record (1993-01-01 00:00 UTC); record i's A_DATE lies
// in [FIRST_DATE + i * step, FIRST_DATE + (i + 1) * step).
inline constexpr std::int32_t FIRST_DATE = 725846400;
// The most records a database can have with a distinct A_DATE each.
inline constexpr std::uint64_t MAX_RECORDS = 2147483647u - FIRST_DATE;

struct Bbs {
  std::string callsign;  // upper case, unique in the database
  std::string address;   // callsign.#REGION.COUNTRY.CONTINENT
  std::uint64_t record;  // the number of its own record
};

class Generator {
 public:
  // `count` <= MAX_RECORDS.
  Generator(std::uint64_t seed, std::uint64_t count);

  std::uint64_t count() const { return count_; }
  // Record i of the database in random (file) order, i < count().
  WP_REC record(std::uint64_t i) const;
  // ENCODE of record i's callsign as stored: the order of a sorted database.
  Key key(std::uint64_t i) const;
  const std::vector<Bbs>& bbs() const { return bbs_; }

 private:
  struct Identity;
  Identity identity(std::uint64_t i, Prng& rng) const;
  const Bbs* own_bbs(std::uint64_t i) const;
  bool is_bbs_key(Key key) const;

  std::uint64_t seed_;
  std::uint64_t count_;
  std::int32_t date_step_;
  std::vector<Bbs> bbs_;                 // by number, records ascending
  std::vector<std::uint32_t> bbs_keys_;  // sorted, for the callsign draw
  std::vector<std::uint64_t> bbs_bits_;  // a bit per key hash: most draws miss it
};

// Hands the records of the database to `emit` one by one, in `order`. Only the
// random order is streamed straight through; sorted and reverse hold 8 bytes
// per record (key and number) for the sort.
void generate(std::uint64_t seed, Order order, std::uint64_t count,
              const std::function<void(const WpBytes&)>& emit);

// Writes the database to the file `path`, in records of `record_size` (194
// or 202) bytes. False, with a message in `error`, when the file cannot be
// created or written.
bool write_database(std::uint64_t seed, Order order, std::uint64_t count, std::size_t record_size,
                    const std::string& path, std::string& error);

}  // namespace quivant::wpgen
