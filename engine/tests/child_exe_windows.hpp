#pragma once
// The test child program (tests/windows/child.cpp), built beside the test program.
#include <filesystem>

#include "engine/src/sys/process.hpp"

namespace lv::engine::testing {

inline std::filesystem::path child_exe() { return sys::current_exe().value().parent_path() / "lv_test_child.exe"; }

}  // namespace lv::engine::testing
