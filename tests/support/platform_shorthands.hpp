/*
 * Each helper makes one Platform call and returns only the file member of its result; the rest of
 * the result is dropped there. Both creates pass a default FileOwner, and create_record_file
 * passes false for the exclusive flag.
 */
#pragma once
// Shorthands of the tests for the platform's opens that keep only the file.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace quivant {

inline std::unique_ptr<RecordFile> open_record_file(Platform& platform, const std::string& name,
                                                    std::size_t record_size) {
  return platform.open_records(name, record_size).file;
}
inline std::unique_ptr<RecordFile> create_record_file(Platform& platform, const std::string& name,
                                                      std::size_t record_size) {
  return platform.create_records(name, record_size, FileOwner{}, false).file;
}
inline std::unique_ptr<TextFile> create_text_file(Platform& platform, const std::string& name) {
  return platform.create_text(name, FileOwner{}).file;
}

}  // namespace quivant
