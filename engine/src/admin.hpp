#pragma once
// Whether the program runs with administrator rights, as PowerShell answers it.
#include <optional>
#include <string_view>

namespace lv::engine {

// The administrator check that PowerShell answers with "True" or "False".
constexpr std::string_view kIsAdminScript =
    "([Security.Principal.WindowsPrincipal] [Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltinRole]::Administrator)";

// True when PowerShell says the program runs with administrator rights. Not cached.
bool is_admin();

// is_admin's reading of PowerShell's answer: "true" in any letter case, white space around it.
bool is_admin_answer(std::optional<std::string_view> answer);

}  // namespace lv::engine
