#pragma once
// What every stand-in does first: find its state, write its call to the journal, and answer
// whether failure injection says this call fails.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/state.hpp"

namespace lv::winsim {

struct ToolCall {
    std::filesystem::path state;
    std::vector<std::string> args;  // without the program name
    bool injected_failure = false;
};

// Journals the call (with `extra` merged in) and counts it for failure injection.
ToolCall begin_call(std::string_view tool, int argc, char** argv, Json extra = Json::object());

// Runs a stand-in's main; a state file that cannot be read as expected ends it with exit code 1 and
// a message on standard error instead of an abort.
int guarded_main(int argc, char** argv, int (*body)(int, char**));

}  // namespace lv::winsim
