#pragma once
// The grant that opens the shell's built-in calls to a page.
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace lv::shell {

// The permission a built-in call needs ("window:minimize"); empty for a name the shell does not
// know and for a call no grant opens.
std::string permission_of(std::string_view builtin);

// Whether the grant lets a page of the window with this label, on the local page, make the call.
bool builtin_allowed(const config::Grant& grant, std::string_view window_label, bool local_page,
                     std::string_view builtin);

std::string not_allowed_text(std::string_view builtin);

}  // namespace lv::shell
