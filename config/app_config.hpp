#pragma once
// The compiled-in application configuration: identity, the one window, the page's security policy,
// the grant for the shell's built-in calls, the component settings and the embedded page files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/version.hpp"  // kVersion, made from the project version
#include "engine/src/sys/version.hpp"

namespace lv::config {

inline constexpr std::string_view kProductName = "Lumenvault VPN";
// Names the per-user data folder and the single-instance guard; it must never change between versions.
inline constexpr std::string_view kIdentifier = "net.lumenvault.vpn";

struct WindowConfig {
    std::string label;
    std::string url;  // a path among the embedded page files
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;  // 0: no smallest size
    bool centered = false;
    bool decorations = true;
    bool dark = false;
};

// One policy directive and its sources, in the order they are sent.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// Which built-in calls of the shell the page may make: for windows whose label matches one of the
// patterns, the listed permissions (a permission set name such as "default", or one call's name).
struct Grant {
    std::vector<std::string> window_patterns;
    bool local_page_only = true;
    std::vector<std::string> permissions;
};

struct EmbeddedFile {
    std::string_view key;  // the path under the front-end folder with a leading "/"
    std::span<const unsigned char> brotli;
};

struct AppConfig {
    std::string product_name;
    std::string version_text;
    sys::Version version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<CspDirective> csp;
    Grant grant;
    nlohmann::json plugins;  // component settings by name: {"updater": {...}}
    std::span<const unsigned char> default_window_icon;  // 16 x 16 RGBA, 1024 bytes
    std::span<const EmbeddedFile> files;
};

// The policy text: the directives in order, each "name source source", joined by "; ".
// extra_script_sources go after script-src's own (hashes of scripts the shell adds to the page).
std::string csp_text(const std::vector<CspDirective>& csp,
                     const std::vector<std::string>& extra_script_sources = {});

// A window-label pattern: "*" matches any run of characters, everything else itself.
std::expected<void, std::string> check_label_pattern(std::string_view pattern);
bool label_matches(std::string_view pattern, std::string_view label);

std::span<const EmbeddedFile> embedded_files();
std::span<const unsigned char> default_window_icon();

// Builds the whole configuration; fails only when a shipped value does not parse.
std::expected<AppConfig, std::string> build_config();

}  // namespace lv::config
