// Stand-in for the Windows `netsh` tool: it records its calls and succeeds (or fails when told to).
#include <cstdio>

#include "winsim/tool.hpp"

namespace lv::winsim {
namespace {

int run(int argc, char** argv) {
    const auto call = begin_call("netsh", argc, argv);
    if (call.injected_failure) {
        std::fputs("The filename, directory name, or volume label syntax is incorrect.\r\n", stdout);
        return 1;
    }
    if (call.args.empty()) return 1;
    std::fputs("\r\n", stdout);
    return 0;
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
