#pragma once
// Buffered record and text files over POSIX file descriptors.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace quivant {

// Takes ownership of `fd` unless `owned` is false (standard output).
std::unique_ptr<RecordFile> make_posix_record_file(int fd, std::string name, std::size_t record_size);
std::unique_ptr<TextFile> make_posix_text_file(int fd, std::string name, bool owned,
                                               bool console = false);

// The system's text for errno value `error` ("Permission denied", ...).
std::string posix_error_text(int error);

}  // namespace quivant
