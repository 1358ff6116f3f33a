#include "winsim/tool.hpp"

namespace lv::winsim {

ToolCall begin_call(std::string_view tool, int argc, char** argv, Json extra) {
    ToolCall call;
    call.state = state_dir();
    for (int i = 1; i < argc; ++i) call.args.emplace_back(argv[i]);
    call.injected_failure = take_call(call.state, tool);
    if (call.injected_failure) extra["injected_failure"] = true;
    append_journal(call.state, tool, call.args, std::move(extra));
    return call;
}

}  // namespace lv::winsim
