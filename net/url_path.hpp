#pragma once
// Path segments as the URL parser reads them: dot segments (also percent-encoded) and Windows drive
// letters, which a file: URL's path keeps where ".." would otherwise remove them.
#include <string_view>

#include "net/url.hpp"

namespace lv::net::detail {

bool single_dot(std::string_view s);
bool double_dot(std::string_view s);
bool windows_drive_letter(std::string_view s);
bool normalized_windows_drive_letter(std::string_view s);
// A drive letter followed by the end, "/", "\\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s);

// Drops the path's last segment, but never a file: URL's lone drive letter.
void shorten_path(Url& url);

}  // namespace lv::net::detail
