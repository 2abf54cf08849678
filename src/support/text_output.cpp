/*
 * Sends text to a TextFile under two policies: put(), put_line() and close_or_stop() turn a
 * failure into a write-error stop, while say() and say_line() drop the result.
 */
#include "support/text_output.hpp"

#include "support/stops.hpp"

namespace quivant {

void put(TextFile& file, std::string_view text) {
  if (!file.write(text)) stop_write_error(file.name(), file.last_error());
}

void put_line(TextFile& file, std::string_view text) {
  put(file, text);
  put(file, CRLF);
}

void close_or_stop(TextFile& file) {
  if (!file.close()) stop_write_error(file.name(), file.last_error());
}

bool LineTrackingConsole::write(std::string_view text) {
  // Empty text leaves the state alone, and back() needs a character: "50%" opens the line, "\r\n"
  // closes it.
  if (!text.empty()) line_open_ = text.back() != '\n';
  return console_.write(text);
}

std::string shown(std::string_view text) {
  std::string out(text);
  // Where char is signed, 0x81 would compare below 0x20 without the cast and become "?".
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void say(TextFile& console, std::string_view text) { (void)console.write(text); }

void say_line(TextFile& console, std::string_view text) {
  (void)console.write(text);
  (void)console.write(CRLF);
}

}  // namespace quivant
