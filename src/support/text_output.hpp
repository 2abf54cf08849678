#pragma once
// Writing lines to text files. Every line ends with CR LF.

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

inline constexpr std::string_view CRLF = "\r\n";

// Writes `text` to an output file; a failed write stops the run with error 101
// naming the file.
void put(TextFile& file, std::string_view text);
// put() followed by a line end.
void put_line(TextFile& file, std::string_view text);
void close_or_stop(TextFile& file);

// The console, remembering whether the last line written is still open (a
// progress row), so that a stop's message can begin a line of its own.
class LineTrackingConsole final : public TextFile {
 public:
  explicit LineTrackingConsole(TextFile& console) : console_(console) {}
  const std::string& name() const override { return console_.name(); }
  bool write(std::string_view text) override;
  bool flush() override { return console_.flush(); }
  bool sync() override { return console_.sync(); }
  bool close() override { return console_.close(); }
  std::string last_error() const override { return console_.last_error(); }
  bool line_open() const { return line_open_; }

 private:
  TextFile& console_;
  bool line_open_ = false;
};

// Console output gathered and shown in one piece: the parallel passes take
// the results of a chunk of records at once, and its progress marks and
// group lines then go out in one write instead of one write each. A flush
// is held until release().
class ConsoleBatch final : public TextFile {
 public:
  explicit ConsoleBatch(TextFile& console) : console_(console) {}
  ~ConsoleBatch() override { release(); }
  const std::string& name() const override { return console_.name(); }
  bool write(std::string_view text) override {
    pending_ += text;
    return true;
  }
  bool flush() override { return true; }
  bool sync() override { return true; }
  bool close() override { return true; }
  std::string last_error() const override { return console_.last_error(); }
  // Shows what was gathered.
  void release() {
    if (pending_.empty()) return;
    (void)console_.write(pending_);
    (void)console_.flush();
    pending_.clear();
  }

 private:
  TextFile& console_;
  std::string pending_;
};

// Console output held back while another pass still has the console: two
// passes that run side by side show their rows one after the other, as
// when one follows the other. Once let through, it writes straight on.
class HeldConsole final : public TextFile {
 public:
  explicit HeldConsole(TextFile& console) : console_(console) {}
  const std::string& name() const override { return console_.name(); }
  bool write(std::string_view text) override {
    if (!held_) return console_.write(text);
    pending_ += text;
    return true;
  }
  bool flush() override { return held_ || console_.flush(); }
  bool sync() override { return true; }
  bool close() override { return true; }
  std::string last_error() const override { return console_.last_error(); }
  // Shows what was held, and from now on whatever comes.
  void let_through() {
    if (!held_) return;
    held_ = false;
    (void)console_.write(pending_);
    (void)console_.flush();
    std::string().swap(pending_);
  }

 private:
  TextFile& console_;
  bool held_ = true;
  std::string pending_;
};

// `text` as the console shows a name or a reason: every control byte
// (0x00 to 0x1F, 0x7F) as "?", so that a file name cannot start a line of
// its own, end a message or move the cursor.
std::string shown(std::string_view text);

// Standard output: what cannot be shown is not a reason to stop the run, so
// console writes are not checked.
void say(TextFile& console, std::string_view text);
void say_line(TextFile& console, std::string_view text);

}  // namespace quivant
