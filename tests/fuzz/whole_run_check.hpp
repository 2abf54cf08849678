#pragma once
// What must hold after a whole run with /H /L /X on any database, however
// damaged its bytes: the run ends with "Done.", and every whole record of the
// input comes out exactly once, in the new database or in the erased-records
// file, in standard form, in records of the size told from the input; or the
// run stops with error 14, where that size cannot be told, and every file is
// as it was. Shared by the fuzz target and the test suite.
//
// What the run may change in a record, and so what the check allows:
// - the callsign, name, zip codes and QTHs are normalised;
// - the home fields are cleaned (CHANGED becomes "I" if that changed them), or
//   in a record with neither home field well formed, replaced by the home
//   fields of a kept record (its home BBS), with CHANGED "I";
// - nothing else: SPARE, SEEN, the dates and every byte of the stored record
//   that holds no part of a changed field stay as they were.
// A record is kept when its callsign begins with a key character, a home
// field is left after cleaning, and a home field is well formed or it was
// repaired; otherwise it is erased.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.hpp"
#include "index/callsign_key.hpp"
#include "index/home_cleaning.hpp"
#include "support/fake_platform.hpp"
#include "support/record_size.hpp"
#include "support/text_routines.hpp"
#include "support/text_output.hpp"
#include "support/wp_record.hpp"
#include "transfer/listing.hpp"
#include "transfer/normalisation.hpp"

namespace quivant::testing {

namespace whole_run {

// Offsets of CHANGED and of the two home fields (A_HOME, T_HOME) in a
// record as held in memory.
inline constexpr std::size_t kChanged = 21;
inline constexpr std::size_t kHomesBegin = 40;
inline constexpr std::size_t kHomesEnd = 122;

inline WpBytes record(std::span<const std::uint8_t> db, std::size_t n, std::size_t size) {
  WpBytes b;
  widen_records(db.subspan(n * size, size), size, std::span<WpBytes>(&b, 1));
  return b;
}

inline std::vector<WpBytes> records(std::span<const std::uint8_t> db, std::size_t size) {
  std::vector<WpBytes> out;
  for (std::size_t n = 0; n < db.size() / size; ++n) out.push_back(record(db, n, size));
  return out;
}

// The bytes that only the normalisation may change.
inline WpBytes masked(WpBytes b) {
  b[kChanged] = 0;
  std::fill(b.begin() + kHomesBegin, b.begin() + kHomesEnd, std::uint8_t{0});
  return b;
}

// One input record and what the run should make of it.
struct Expected {
  WpBytes cleaned;     // stored form after the cleaning of its home fields
  WpBytes written;     // cleaned and normalised: its output unless repaired
  bool rejected;       // callsign unusable, or no home field left
  bool well_formed;    // a home field is well formed after cleaning
};

inline Expected expect(const WpBytes& input) {
  Expected e;
  WP_REC r = decode_record(input);
  const WP_REC before = r;
  const bool a = clean_home(r.A_HOME).well_formed;
  const bool t = clean_home(r.T_HOME).well_formed;
  if (!(r.A_HOME == before.A_HOME) || !(r.T_HOME == before.T_HOME)) r.CHANGED = 'I';
  e.cleaned = encode_record(r);
  e.rejected = r.CALLSIGN.empty() || digit_value(r.CALLSIGN[0]) == 0 || (r.A_HOME.empty() && r.T_HOME.empty());
  e.well_formed = a || t;
  normalise(r);
  e.written = encode_record(r);
  return e;
}

using HomePair = std::pair<std::string, std::string>;

inline HomePair homes(const WpBytes& b) {
  const WP_REC r = decode_record(b);
  return {std::string(r.A_HOME.view()), std::string(r.T_HOME.view())};
}

// The standard form, checked on its own terms rather than against the
// normalisation: no small letter in a callsign or zip code, no separator left
// in a name, zip or QTH, and every run of letters in a name or QTH a capital
// followed by small letters.
template <std::size_t N>
inline bool capitalised(const WpString<N>& field, std::string_view separators) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (separators.find(c) != std::string_view::npos) return false;
    if (!in_ALPHABET(c)) continue;
    const bool after_letter = i > 0 && in_ALPHABET(field[i - 1]);
    if (after_letter ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

inline bool standard_form(const WpBytes& b) {
  const WP_REC r = decode_record(b);
  const auto no_small_letter = [](std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  const auto none_of_these = [](std::string_view s, std::string_view these) {
    return s.find_first_of(these) == std::string_view::npos;
  };
  return no_small_letter(r.CALLSIGN.view()) && capitalised(r.NAME, " ,_") &&
         no_small_letter(r.A_ZIP.view()) && none_of_these(r.A_ZIP.view(), " _") &&
         no_small_letter(r.T_ZIP.view()) && none_of_these(r.T_ZIP.view(), " _") &&
         capitalised(r.A_QTH, "-_") && capitalised(r.T_QTH, "-_");
}

inline std::string describe(const WpBytes& b) {
  const WP_REC r = decode_record(b);
  return cat({"[", r.CALLSIGN.view(), "|", r.A_HOME.view(), "|", r.T_HOME.view(), "]"});
}

}  // namespace whole_run

// Runs the program in memory on `input` as WP.SYS with /H /L /X. Returns an
// empty string when everything above holds, otherwise what did not.
inline std::string check_whole_run(std::span<const std::uint8_t> input) {
  using namespace whole_run;
  FakePlatform p({"/H", "/L", "/X", "WP.SYS"});
  p.put("WP.SYS", {input.begin(), input.end()});
  const int code = run(p);
  const std::size_t S = read_record_size(input).size;
  if (S == 0) {
    if (code != 14) return cat({"exit code ", NUMBER(code), " where the record size cannot be told\n", p.out});
    if (p.files.size() != 1u || !std::equal(input.begin(), input.end(), p.data("WP.SYS").begin(),
                                            p.data("WP.SYS").end()))
      return "error 14 with a file changed or made";
    return {};
  }
  if (code != 0) return cat({"exit code ", NUMBER(code), "\n", p.out});
  if (!p.out.ends_with("Renaming files.\r\nDone.\r\n\r\n")) return "the run did not end with Done.\n" + p.out;
  if ((p.out.find("Records are 202 bytes long") != std::string::npos) != (S == WIDE_RECORD_SIZE))
    return "the console says another record size than the records tell\n" + p.out;

  const std::vector<WpBytes> in = records(input, S);
  std::vector<Expected> expected;
  for (const WpBytes& b : in) expected.push_back(expect(b));

  // The files: the new database under the old name, the old one as WP.W00,
  // the three optional outputs, and the erased records if there were any.
  for (const char* name : {"WP.SYS", "WP.W00", "WP.LST", "WP.IDX", "HROUTE.FBB"})
    if (!p.exists(name)) return cat({name, " is missing"});
  if (p.exists("WP.$$$")) return "WP.$$$ is left over";
  const auto& new_db = p.data("WP.SYS");
  static const std::vector<std::uint8_t> none;
  const auto& erased_db = p.exists("WP.DEL") ? p.data("WP.DEL") : none;
  if (p.files.size() != 5u + (p.exists("WP.DEL") ? 1u : 0u)) return "an unexpected file exists";
  if (new_db.size() % S != 0 || erased_db.size() % S != 0) return "an output file holds a partial record";
  const std::vector<WpBytes> kept = records(new_db, S);
  const std::vector<WpBytes> erased = records(erased_db, S);
  if (kept.size() + erased.size() != in.size())
    return cat({NUMBER(static_cast<std::int64_t>(in.size())), " records in, ",
                NUMBER(static_cast<std::int64_t>(kept.size())), " kept and ",
                NUMBER(static_cast<std::int64_t>(erased.size())), " erased"});
  if (p.exists("WP.DEL") && erased.empty()) return "WP.DEL created for no erased record";

  // The old database: every record where it was, only cleaned or repaired in
  // place; a partial last record untouched.
  const auto& old_db = p.data("WP.W00");
  if (old_db.size() != input.size()) return "WP.W00 changed its size";
  if (!std::equal(old_db.begin() + static_cast<std::ptrdiff_t>(in.size() * S), old_db.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(in.size() * S)))
    return "the partial last record of WP.W00 changed";
  for (std::size_t n = 0; n < in.size(); ++n) {
    const WpBytes old = record(old_db, n, S);
    const Expected& e = expected[n];
    const bool repaired = !e.rejected && !e.well_formed && old[kChanged] == 'I' && masked(old) == masked(in[n]);
    if (old != e.cleaned && !repaired)
      return cat({"WP.W00 record ", NUMBER(static_cast<std::int64_t>(n)), " ", describe(old)});
  }

  // Every input record comes out once: as multisets, the outputs equal the
  // normalised inputs in every byte that only the normalisation changes.
  std::map<WpBytes, std::vector<std::size_t>> by_mask;
  for (std::size_t n = 0; n < in.size(); ++n) by_mask[masked(expected[n].written)].push_back(n);
  std::map<WpBytes, std::size_t> left;
  for (const auto& [mask, inputs] : by_mask) left[mask] = inputs.size();
  for (const auto* out : {&kept, &erased}) {
    for (const WpBytes& o : *out) {
      if (!standard_form(o)) return "a record not in standard form: " + describe(o);
      const auto it = left.find(masked(o));
      if (it == left.end() || it->second == 0) return "an output record that is no input record's " + describe(o);
      --it->second;
    }
  }

  // And each comes out as the rule says: erased only as cleaned, kept as
  // cleaned or, if it needed it, repaired from the home fields of another
  // kept record.
  std::map<HomePair, int> kept_homes;
  for (const WpBytes& o : kept) ++kept_homes[homes(o)];
  for (const WpBytes& o : kept) {
    bool explained = false;
    for (std::size_t n : by_mask[masked(o)]) {
      const Expected& e = expected[n];
      if (e.rejected) continue;
      if (e.well_formed ? o == e.written : o[kChanged] == 'I' && kept_homes[homes(o)] >= 2) explained = true;
    }
    if (!explained) return "a kept record that should not be, or not so: " + describe(o);
  }
  for (const WpBytes& o : erased) {
    bool explained = false;
    for (std::size_t n : by_mask[masked(o)]) {
      const Expected& e = expected[n];
      if ((e.rejected || !e.well_formed) && o == e.written) explained = true;
    }
    if (!explained) return "an erased record that should not be, or not so: " + describe(o);
  }

  // The HROUTE file: one line for each kept record that is its own home BBS,
  // in the order of the new database.
  std::string hroute;
  for (const WpBytes& o : kept) {
    const WP_REC r = decode_record(o);
    const std::string_view home = r.A_HOME.view();
    const auto dot = home.find('.');
    if (dot != std::string_view::npos && home.substr(0, dot) == r.CALLSIGN.view()) hroute += cat({"V ", home, CRLF});
  }
  if (p.text("HROUTE.FBB") != hroute) return "HROUTE.FBB is not one line per kept own-home record";

  // The listing: the heading, one row per record, kept and erased rows each in
  // the order of their file, then the closing lines.
  const std::string listing = p.text("WP.LST");
  const std::string heading = listing_heading(p.date);
  if (!listing.starts_with(heading)) return "the listing heading";
  std::size_t at = heading.size(), k = 0, d = 0;
  const auto next_is = [&](std::string_view action, const WpBytes& b) {
    const std::string row = cat({listing_row(action, decode_record(b)), CRLF});
    if (listing.compare(at, row.size(), row) != 0) return false;
    at += row.size();
    return true;
  };
  while (k < kept.size() || d < erased.size()) {
    if (k < kept.size() && next_is(KEPT_ACTION, kept[k])) {
      ++k;
    } else if (d < erased.size() && next_is(ERASED_ACTION, erased[d])) {
      ++d;
    } else {
      return cat({"listing row at byte ", NUMBER(static_cast<std::int64_t>(at))});
    }
  }
  if (listing.substr(at) != listing_closing()) return "the listing's closing lines";
  return {};
}

}  // namespace quivant::testing
