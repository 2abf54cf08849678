#pragma once
// Buffered record and text files over POSIX file descriptors.

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace quivant {

// The calls that make a file's data durable. A test gives wrappers that
// count them: what a crash keeps shows in no other way.
struct DurabilityCalls {
  int (*fsync)(int) = ::fsync;
  int (*fdatasync)(int) = ::fdatasync;
};

// Takes ownership of `fd` unless `owned` is false (standard output).
std::unique_ptr<RecordFile> make_posix_record_file(int fd, std::string name, std::size_t record_size,
                                                   DurabilityCalls calls = {});
std::unique_ptr<TextFile> make_posix_text_file(int fd, std::string name, bool owned,
                                               bool console = false);

// The system's text for errno value `error` ("Permission denied", ...).
std::string posix_error_text(int error);

}  // namespace quivant
