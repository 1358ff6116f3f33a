#pragma once
// The core launcher's platform part (run_posix.cpp / run_windows.cpp): the real core, and the waits
// and listeners of the fake modes.
#include <filesystem>
#include <string>
#include <vector>

namespace lv::winsim {

struct Inbound {
    std::string address;
    int port = 0;
};

// Runs Debian's v2ray ($LV_WINSIM_V2RAY, else /usr/bin/v2ray) on the configuration for as long as
// this process runs: its output, standard error joined, on our standard output; its exit code ours.
// Once this process has ended, by itself or killed, so has the core.
int run_real(const std::filesystem::path& state, const std::string& config);

// Accepts and drops connections on every inbound until killed; 1 when one cannot be opened.
int run_listen(const std::vector<Inbound>& inbounds);

[[noreturn]] void run_forever();

}  // namespace lv::winsim
