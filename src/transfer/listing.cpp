/*
 * Builds the listing's text as strings for the caller to write.
 */
#include "transfer/listing.hpp"

#include "support/text_routines.hpp"
#include "support/text_output.hpp"

namespace quivant {

std::string listing_heading(std::string_view today) {
  std::string text = "FBB White Pages database listing as of ";
  text += today;
  text += CRLF;
  text += CRLF;
  text += "Action  Call    Up  Found   Name          Zip code  Home BBS";
  text += CRLF;
  text += "~~~~~~  ~~~~    ~~  ~~~~~   ~~~~          ~~~~~~~~  ~~~~~~~~";
  text += CRLF;
  return text;
}

// `action` is added unpadded, so it must be 8 characters wide for the columns to meet the heading:
// the name then starts at column 28, the zip code at 42.
std::string listing_row(std::string_view action, const WP_REC& entry) {
  std::string row(action);
  row += LJ(entry.CALLSIGN.view(), 8);
  // The cast keeps a CHANGED of 0x80 or more from becoming negative where char is signed.
  row += HEX(static_cast<unsigned char>(entry.CHANGED), 2);
  row += "  ";
  row += right_aligned(entry.SEEN, 6);
  row += "  ";
  row += LJ(entry.NAME.view(), 14);
  row += LJ(entry.A_ZIP.view(), 10);
  row += entry.A_HOME.view();
  return row;
}

std::string listing_closing() {
  std::string text(CRLF);
  text += "Finished.";
  text += CRLF;
  return text;
}

}  // namespace quivant
