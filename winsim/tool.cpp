#include "winsim/tool.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace lv::winsim {

ToolCall begin_call(std::string_view tool, int argc, char** argv, Json extra) {
    ToolCall call;
    call.state = state_dir();
    call.args = process_args(argc, argv);
    // The failure slot is taken before the journal write, so the journal entry can record
    // injected_failure.
    call.injected_failure = take_call(call.state, tool);
    if (call.injected_failure) extra["injected_failure"] = true;
    append_journal(call.state, tool, call.args, std::move(extra));
    if (hangs(call.state, tool)) {
        // In hang mode the call stays journaled but never returns.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return call;
}

int guarded_main(int argc, char** argv, int (*body)(int, char**)) {
    binary_stdio();
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "winsim: %s\n", e.what());
        return 1;
    }
}

}  // namespace lv::winsim
