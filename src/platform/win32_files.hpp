#pragma once
// Buffered record and text files over Win32 file handles.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace quivant {

// A Win32 HANDLE, without dragging <windows.h> into every includer.
using Win32Handle = void*;

// Takes ownership of `handle` unless `owned` is false (standard output).
std::unique_ptr<RecordFile> make_win32_record_file(Win32Handle handle, std::string name);
std::unique_ptr<TextFile> make_win32_text_file(Win32Handle handle, std::string name, bool owned,
                                               bool console = false);

}  // namespace quivant
