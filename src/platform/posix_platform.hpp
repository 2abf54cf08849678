#pragma once
// The real platform on Linux and other POSIX hosts.

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quivant {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv);
  ~PosixPlatform() override;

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
  std::string today() override;

 private:
  std::vector<std::string> parameters_;
  std::unique_ptr<TextFile> console_;
};

// Free memory of this process: the least of MemAvailable, the headroom under
// the address-space and data limits and the cgroup's memory limit, clamped to
// 0 ... 2147483647. Exposed for tests.
std::int32_t posix_free_memory();

}  // namespace quivant
