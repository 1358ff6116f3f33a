/*
 * Assembles the compiled-in application configuration and supplies the helpers that read parts of
 * it. build_config fills one AppConfig from the constants and stops at the first value that fails
 * to parse or check. csp_text turns the directive list into policy text, and check_label_pattern
 * and label_matches define the window-label glob that the grant's patterns use.
 */
#include "config/app_config.hpp"

#include "config/updater_entry.hpp"

namespace lv::config {

std::string csp_text(const std::vector<CspDirective>& csp, const std::vector<std::string>& extra_script_sources) {
    std::string out;
    for (const auto& d : csp) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
        // Extras join only a directive named exactly script-src; with no such directive they are
        // dropped, and an empty directive list gives an empty string.
        if (d.name == "script-src")
            for (const auto& s : extra_script_sources) out += " " + s;
    }
    return out;
}

std::expected<void, std::string> check_label_pattern(std::string_view pattern) {
    if (pattern.empty()) return std::unexpected(std::string("empty window-label pattern"));
    for (char c : pattern) {
        // Only letters, digits and - _ / : * pass, so a pattern with a space, a dot or any
        // non-ASCII byte is refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '/' || c == ':' || c == '*';
        if (!ok) return std::unexpected("invalid window-label pattern \"" + std::string(pattern) + "\"");
    }
    return {};
}

// Trace "m*n" against "mai": m matches, the star records star=1 and mark=1, then n fails against a
// and against i, each retry moving mark on, until the label runs out with p=2, short of the
// pattern's end, so the answer is false.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Classic glob with one star class; backtracks to the last star.
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::expected<AppConfig, std::string> build_config() {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version_text = std::string(kVersion);
    // The version text must parse, or the whole build fails with the parser's message.
    auto version = sys::read_version_text(kVersion);
    if (!version) return std::unexpected(version.error());
    c.version = *version;
    c.identifier = std::string(kIdentifier);

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(kProductName);
    main.width = 430;
    main.height = 740;
    main.min_width = 400;
    main.min_height = 640;
    main.centered = true;
    main.decorations = false;
    main.dark = true;
    c.windows.push_back(main);

    // The shell serves the page from its one origin ('self') and has no asset origin; page calls go
    // through its script-message channel, which no fetch reaches, so connect-src needs no origin for
    // them. Naming another origin here would only open the page to it.
    c.csp = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"'self'"}},
    };

    c.grant.window_patterns = {"main"};
    // Each shipped pattern is checked, so a malformed one stops the build with its message.
    for (const auto& p : c.grant.window_patterns)
        if (auto ok = check_label_pattern(p); !ok) return std::unexpected(ok.error());
    c.grant.permissions = {"default", "window:minimize", "window:close", "window:hide", "window:show",
                           "window:start-dragging"};

    c.plugins = nlohmann::json::object();
    c.plugins["updater"] = {{"endpoints", {std::string(kUpdaterEndpoint)}}, {"pubkey", std::string(kUpdaterPubkey)}};

    c.default_window_icon = default_window_icon();
    c.files = embedded_files();
    return c;
}

}  // namespace lv::config
