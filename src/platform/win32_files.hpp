#pragma once
// Buffered record and text files over Win32 file handles, and the system's
// words for its error codes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quivant {

// A Win32 HANDLE, without dragging <windows.h> into every includer.
using Win32Handle = void*;

// Takes ownership of `handle` unless `owned` is false (standard output).
std::unique_ptr<RecordFile> make_win32_record_file(Win32Handle handle, std::string name, std::size_t record_size);
std::unique_ptr<TextFile> make_win32_text_file(Win32Handle handle, std::string name, bool owned,
                                               bool console = false);

// The system's text for error `code` (a GetLastError() value) in its own
// language, without the full stop and line end it ends with: "Access is
// denied". Where the system has no text for the code: `fallback`, or
// "error N" when no fallback is given.
std::string win32_error_text(unsigned long code, std::string_view fallback = {});

// Which file `handle` is open on: the volume's serial number and the file's
// 64-bit index. Nothing if the system cannot tell.
std::optional<FileId> win32_file_id(Win32Handle handle);

}  // namespace quivant
