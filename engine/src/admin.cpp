/*
 * Decides administrator rights by running a PowerShell check and reading its printed answer.
 */
#include "engine/src/admin.hpp"

#include <cstddef>
#include <string>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::engine {

bool is_admin_answer(std::optional<std::string_view> answer) {
    if (!answer) return false;
    const std::string_view text = sys::trim_space(*answer);
    // After trimming, only a four-character "true" in any case passes: " True\r\n" gives true,
    // while "False" or no answer gives false.
    if (text.size() != 4) return false;
    constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        if (sys::ascii_lower(text[i]) != kTrue[i]) return false;
    }
    return true;
}

bool is_admin() {
    const auto answer = sys::run_powershell(kIsAdminScript);
    return is_admin_answer(answer ? std::optional<std::string_view>(*answer) : std::nullopt);
}

}  // namespace lv::engine
