// Runs the installer hand-over as the program would: lv_test_installer_handover PACKAGE MARKER ARGS...
// The package file's bytes are handed over with the program's own arguments ARGS (the first is its
// path); the clean-up after the start writes MARKER. Returns only when the hand-over failed (exit 3).
// With LV_TEST_STARTED set, what a connected program has running goes first, both `lv_test_child
// wait` from beside it: a core started as the engine starts one, and a tool that hangs; their process
// ids go to that file as "core PID" and "tool PID" lines.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/src/sys/process.hpp"
#include "updater/installer_handover.hpp"
#include "winsim/state.hpp"

namespace {

bool start_running_children(const std::filesystem::path& record) {
    const auto child = lv::sys::current_exe().value().parent_path() / "lv_test_child.exe";
    lv::sys::Command c = lv::sys::hidden_command(lv::sys::path_text(child));
    c.args = {"wait"};
    c.stdout_stream = lv::sys::Stdio::null();
    c.stderr_stream = lv::sys::Stdio::null();
    auto core = lv::sys::start_child(c, lv::sys::ChildLifetime::OwnedByEngine);
    auto tool = lv::sys::start_process(c);
    if (!core || !tool) return false;
    std::ofstream(record) << "core " << core->pid() << "\ntool " << tool->pid() << '\n';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = lv::winsim::process_args(argc, argv);
    if (args.size() < 3) return 2;
    if (const wchar_t* record = _wgetenv(L"LV_TEST_STARTED"); record && !start_running_children(record)) return 4;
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
