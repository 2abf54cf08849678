#pragma once
// What the driver's tests share: the console texts a run prints, small
// fixture databases and a way to count file operations on the fake platform.

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/text_routines.hpp"
#include "support/record_builder.hpp"

namespace quivant::testing {

// The texts joined, each followed by CR LF.
inline std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const std::string_view t : texts) {
    out += t;
    out += "\r\n";
  }
  return out;
}

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The start-up lines with the fake's default EMS result.
inline const std::string kNoEms = lines({"*** WARNING: No EMS driver loaded.", ""});

inline const std::string kBannerHeading =
    lines({"QUIVANT FBB White Pages Sort/Analysis v1.07", "Copyright (c) 1993 the QUIVANT authors", ""});
inline const std::string kBannerFull =
    lines({"QUIVANT FBB White Pages Sort/Analysis v1.07", "Copyright (c) 1993 the QUIVANT authors",
           "Free software under the MIT licence: see the LICENSE or copyright file that came with it.", ""});

// The fake's default 16,000,000 free bytes.
inline constexpr std::string_view kDefaultCapacity = "999984";

inline std::string help_text(std::string_view capacity) {
  return lines({
             "Syntax:  QUIVANT [/H] [/L] [/X] filespec",
             "",
             "  where  /H        produces an HROUTE.SYS file,",
             "         /L        produces a listing file,",
             "         /X        produces a prefix index,",
             "    and  filespec  is the specification for the FBB White Pages database file",
             "",
             "This program sorts the entries within the WP database into alphanumeric order",
             "and can produce an index to the prefixes which occur within the database that",
             "states how many times each prefix occurs,  and a listing of the records found",
             "in the database.  Note that neither the listing file,  WP.LST, nor the prefix",
             "file, WP.IDX, will be produced unless specifically requested.",
             "",
             "With --dry-run before the filespec it does the whole run and writes those files",
             "and HROUTE.SYS, but changes nothing of the database: a trial run.",
             "",
         }) +
         "There is sufficient conventional memory to sort " + std::string(capacity) + " records.\r\n";
}

// "Initialising." and the sizing lines up to the empty line after them.
inline std::string opening(std::string_view records, std::string_view capacity = kDefaultCapacity) {
  return lines({"Initialising.", "Index entries occupy 13 bytes."}) + "WP Database currently has " +
         std::string(records) + " records.\r\nThere is sufficient conventional RAM to sort " +
         std::string(capacity) + " records.\r\n\r\n";
}

// The four heading lines of the listing.
inline std::string listing_heading_for(std::string_view date) {
  return cat({"FBB White Pages database listing as of ", date, "\r\n"}) +
         lines({"", "Action  Call    Up  Found   Name          Zip code  Home BBS",
                "~~~~~~  ~~~~    ~~  ~~~~~   ~~~~          ~~~~~~~~  ~~~~~~~~"});
}
// ... for the fake's date.
inline const std::string kListingHeading = listing_heading_for("2026-12-22");

// Two good stations out of order, one station whose home field the build
// pass cleans (and rewrites in place), and one record with an unusable
// callsign that goes to the erased-records file.
inline std::vector<Rec> mixed_records() {
  return {Rec::station("QB7ZZ"), Rec().call("QC3ABC").a_home("qc3abc.#32.zzz.eu"), Rec::station("QA1XYZ"),
          Rec().call("bad").a_home("X.Y.ZZZZ")};
}

// mixed_records() as the passes leave it in the database.
inline std::vector<Rec> mixed_records_corrected() {
  return {Rec::station("QB7ZZ"), Rec().call("QC3ABC").a_home("QC3ABC.#32.ZZZ.EU").changed('I'),
          Rec::station("QA1XYZ"), Rec().call("bad").a_home("X.Y.ZZZZ")};
}

// Good, clean stations only: the passes change nothing and erase nothing.
inline std::vector<Rec> clean_records() {
  return {Rec::station("QB7ZZ"), Rec::station("QA1XYZ"), Rec::station("QD4K")};
}

// The callsigns of a stored database, in file order.
inline std::vector<std::string> callsigns(const std::vector<std::uint8_t>& db) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < record_count(db); ++n) out.emplace_back(record_at(db, n).CALLSIGN.view());
  return out;
}

// Every file of the fake with its contents.
inline std::map<std::string, std::vector<std::uint8_t>> contents(const FakePlatform& p) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& [name, node] : p.files) out[name] = node->data;
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace quivant::testing
