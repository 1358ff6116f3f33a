// The elevated restart: wait for the program's process to end, then start it with administrator
// rights. The stand-in checks the script's form and records it; nothing is started.
#include <string>

#include "winsim/powershell/scripts.hpp"

namespace lv::winsim {
namespace {

// Wait-Process -Id PID -Timeout 40 -ErrorAction SilentlyContinue; Start-Process -FilePath 'PATH' -Verb RunAs
LV_POWERSHELL_SCRIPT("elevated-restart", [](ScriptCall& call) -> std::optional<int> {
    std::string_view rest = call.script;
    if (!call.hidden_window || !take_prefix(rest, "Wait-Process -Id ")) return std::nullopt;
    const auto digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(digits);
    if (!take_prefix(rest, " -Timeout 40 -ErrorAction SilentlyContinue; Start-Process -FilePath '")) return std::nullopt;
    const auto path = take_single_quoted(rest);
    if (!path || rest != " -Verb RunAs") return std::nullopt;
    return 0;
});

}  // namespace
}  // namespace lv::winsim
