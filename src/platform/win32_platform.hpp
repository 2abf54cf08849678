#pragma once
// The real platform on Windows.
//
// File names are taken as the bytes the operator typed, in the active code
// page (as the C runtime hands over the command line), and converted to
// UTF-16 for the system calls. Names compare without regard to case.

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

class Win32Platform final : public Platform {
 public:
  // `argv` as the C runtime split the command line.
  Win32Platform(int argc, char** argv);
  ~Win32Platform() override;

  int os_major_version() override;
  int overlay_init(const std::string& path) override;
  EmsResult overlay_ems() override;
  std::int32_t free_heap() override;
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
  bool sync_directory(const std::string& file) override;
  bool names_fold_case() const override { return true; }
  std::string today() override;

 private:
  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
};

// A name in the active code page as UTF-16; empty if it is not valid there.
std::wstring win32_wide_name(const std::string& name);
// The reverse, for names the system hands back.
std::string win32_narrow_name(const std::wstring& name);

// Free memory of this process: the least of the available physical memory,
// commit charge and address space, and the headroom under a job object's
// memory limit, clamped to 0 ... 2147483647. Exposed for tests.
std::int32_t win32_free_memory();

}  // namespace quivant
