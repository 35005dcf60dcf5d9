// The running process: its end, its own file name and its code addresses.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// Writes out what is buffered for standard output, then ends the process with `status`.
[[noreturn]] void EndProcess(int status);

/// The running program's file name, without its folder, as WriteStandardOutput takes text.
std::string ModuleFileName();

/// A code address as the program's own image names it: an offset from the image base
/// where the image can load anywhere, so that the address resolves against the file.
std::uint32_t ImageAddress(std::uintptr_t address);

}  // namespace platform
