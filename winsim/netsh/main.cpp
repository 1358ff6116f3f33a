// Stand-in for the Windows `netsh` tool: it records its calls and succeeds (or fails when told to).
#include <cstdio>

#include "winsim/tool.hpp"

static int run(int argc, char** argv) {
    const auto call = lv::winsim::begin_call("netsh", argc, argv);
    if (call.injected_failure) {
        std::fputs("The filename, directory name, or volume label syntax is incorrect.\r\n", stdout);
        return 1;
    }
    if (call.args.empty()) return 1;
    std::fputs("\r\n", stdout);
    return 0;
}

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, run); }
