#pragma once
// Processes as a test sees them, one form per platform (processes_posix.cpp, processes_windows.cpp).
#include <cstdint>
#include <filesystem>

namespace lv::test {

// Ended (reaped or not), or never there: either way it no longer runs.
bool process_gone(std::uint32_t pid);

// Running processes started as `exe`. On a POSIX host the core launcher execs the real core and leaves
// its own path in LV_WINSIM_IMAGE, so a real core still counts as a copy of core/xray.exe.
int processes_of(const std::filesystem::path& exe);

}  // namespace lv::test
