#include "net/url_path.hpp"

#include "engine/src/sys/ascii.hpp"
#include "net/url_encoding.hpp"

namespace lv::net::detail {

bool single_dot(std::string_view s) { return s == "." || sys::ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || sys::ascii_iequals(s, ".%2e") || sys::ascii_iequals(s, "%2e.") ||
           sys::ascii_iequals(s, "%2e%2e");
}
bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
    return windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

}  // namespace lv::net::detail
