#pragma once
// For tests: a fresh stand-in state folder for one test, named by LV_WINSIM_STATE, with the tools
// taken from the build's bin/winsim (LV_WINSIM_DIR). Both variables go back to what they were.
#include <filesystem>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "winsim/state.hpp"

namespace lv::winsim {

class TestState {
public:
#ifdef LV_BIN_DIR
    TestState() : TestState(std::filesystem::path(LV_BIN_DIR)) {}
#endif
    explicit TestState(const std::filesystem::path& bin_dir) {
        env_.set("LV_WINSIM_STATE", dir_.path().string());
        env_.set("LV_WINSIM_DIR", (bin_dir / "winsim").string());
    }
    TestState(const TestState&) = delete;
    TestState& operator=(const TestState&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    lv::test::TempDir dir_;
    lv::test::ScopedEnv env_;  // restored before the folder goes
};

}  // namespace lv::winsim
