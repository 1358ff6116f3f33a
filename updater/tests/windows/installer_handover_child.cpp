// Runs the installer hand-over as the program would: lv_test_installer_handover PACKAGE MARKER ARGS...
// The package file's bytes are handed over with the program's own arguments ARGS (the first is its
// path); the clean-up after the start writes MARKER. Returns only when the hand-over failed (exit 3).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updater/installer_handover.hpp"
#include "winsim/state.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args = lv::winsim::process_args(argc, argv);
    if (args.size() < 3) return 2;
    std::ifstream in(std::filesystem::u8path(args[0]), std::ios::binary);
    const std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lv::updater::AvailableUpdate update;
    update.facility.program.app_name = "Lumenvault VPN";
    update.version = "1.3.0";
    update.facility.program.current_args.assign(args.begin() + 2, args.end());
    const std::filesystem::path marker = std::filesystem::u8path(args[1]);
    update.facility.program.before_exit = [&] { std::ofstream(marker) << "cleaned up"; };
    const auto error = lv::updater::install_package(update, package);
    std::fprintf(stderr, "hand-over failed: %s\n", error.text.c_str());
    return 3;
}
