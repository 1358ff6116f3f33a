#pragma once
// For tests: a fresh stand-in state folder for one test, named by LV_WINSIM_STATE, with the tools
// taken from the build's bin/winsim (LV_WINSIM_DIR). Both variables go back to what they were.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "winsim/state.hpp"

namespace lv::winsim {

class TestState {
public:
#ifdef LV_BIN_DIR
    TestState() : TestState(std::filesystem::path(LV_BIN_DIR)) {}
#endif
    explicit TestState(const std::filesystem::path& bin_dir)
        : old_state_(get("LV_WINSIM_STATE")), old_dir_(get("LV_WINSIM_DIR")) {
        set_env("LV_WINSIM_STATE", dir_.path().string());
        set_env("LV_WINSIM_DIR", (bin_dir / "winsim").string());
    }
    ~TestState() {
        restore("LV_WINSIM_STATE", old_state_);
        restore("LV_WINSIM_DIR", old_dir_);
    }
    TestState(const TestState&) = delete;
    TestState& operator=(const TestState&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
        ::_putenv_s(name, value.c_str());  // the process environment too, which children inherit
#else
        ::setenv(name, value.c_str(), 1);
#endif
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            set_env(name, *value);
        } else {
#ifdef _WIN32
            ::_putenv_s(name, "");  // an empty value removes the variable there
#else
            ::unsetenv(name);
#endif
        }
    }

    lv::test::TempDir dir_;
    std::optional<std::string> old_state_, old_dir_;
};

}  // namespace lv::winsim
