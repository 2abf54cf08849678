#pragma once
// An in-memory platform for tests: files live in a map of names to shared
// nodes (so a hard link is a second name of the same node), every result of
// the start-up services can be chosen, and any file operation can be made to
// fail at its n-th call.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant::testing {

enum class Op { read, write, flush, sync, close, size, open, create, erase, rename, link, replace };

// The operation's name, for test messages.
const char* op_name(Op op);

// Fails the `nth` call of `op` (counting only calls on `file`, if given).
struct Fault {
  Op op;
  int nth = 1;
  std::string file;
  int seen = 0;
};

struct FakeNode {
  std::vector<std::uint8_t> data;
  unsigned mode = 0644;
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string> args = {}, std::string program = "C:\\UTIL\\QUIVANT.EXE");

  // Start-up services.
  int version = 7;
  int overlay_result_first = 0;
  int overlay_result_second = 0;
  std::vector<std::string> overlay_names;  // names handed to overlay_init, in order
  EmsResult ems = EmsResult::no_driver;
  std::int32_t heap = 16 * 1000 * 1000;
  std::string date = "2026-12-22";
  bool hard_links = true;
  bool fold_case = false;

  // The file system.
  std::map<std::string, std::shared_ptr<FakeNode>> files;
  std::set<std::string> unopenable;   // open_record_file fails (read-only, say)
  std::set<std::string> uncreatable;  // create_* fails
  std::set<std::string> undeletable;  // erase fails
  std::vector<Fault> faults;
  // Called after every erase, rename, link or replace with a description.
  std::function<void(const std::string&)> after_call;
  std::vector<std::string> calls;

  std::string out;  // what reached standard output

  // Helpers for tests.
  void put(const std::string& name, std::vector<std::uint8_t> data);
  bool exists(const std::string& name) const;
  const std::vector<std::uint8_t>& data(const std::string& name) const;
  std::string text(const std::string& name) const;
  // True when this call is to fail. Every call is counted.
  bool fails(Op op, const std::string& file);
  // The calls of `op` so far, on `file` only if it is given.
  int count(Op op, const std::string& file = {}) const;

  // Platform.
  int os_major_version() override { return version; }
  int overlay_init(const std::string& path) override;
  EmsResult overlay_ems() override { return ems; }
  std::int32_t free_heap() override { return heap; }
  const std::vector<std::string>& parameters() override { return parameters_; }
  std::unique_ptr<RecordFile> open_record_file(const std::string& name) override;
  std::unique_ptr<RecordFile> create_record_file(const std::string& name) override;
  std::unique_ptr<TextFile> create_text_file(const std::string& name) override;
  TextFile& console() override { return *console_; }
  bool erase(const std::string& name) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool link(const std::string& existing, const std::string& new_name) override;
  bool replace(const std::string& from, const std::string& to) override;
  bool same_file(const std::string& a, const std::string& b) override;
  bool copy_attributes(const std::string& from, const std::string& to) override;
  bool sync_directory(const std::string&) override { return true; }
  bool names_fold_case() const override { return fold_case; }
  std::string today() override { return date; }

 private:
  std::string key(const std::string& name) const;
  std::shared_ptr<FakeNode> node(const std::string& name) const;
  void record(const std::string& call);

  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
  std::map<std::pair<Op, std::string>, int> counts_;
};

}  // namespace quivant::testing
