/*
 * Serves the embedded page files. A request address is cut down to a page path, and that path is
 * tried against the embedded table under several keys. The first key found is brotli-decompressed
 * and given a content type from its suffix, and HTML files also get the given
 * Content-Security-Policy.
 */
#include "shell/assets.hpp"

#include "engine/src/sys/percent.hpp"

namespace lv::shell {

std::string content_type_for(std::string_view key) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},  {".css", "text/css"},
        {".png", "image/png"},         {".svg", "image/svg+xml"},   {".json", "application/json"},
        {".txt", "text/plain"},        {".ico", "image/x-icon"},    {".woff2", "font/woff2"},
    };
    // The first matching suffix in table order wins, so "/app.min.js" gives "text/javascript"; a
    // key with none of these suffixes is served as raw bytes.
    for (const auto& t : types)
        if (key.ends_with(t.ext)) return std::string(t.type);
    return "application/octet-stream";
}

std::expected<ServedFile, std::string> serve_page_file(std::span<const config::EmbeddedFile> files,
                                                       std::string_view path, const std::string& csp) {
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string p = path.empty() ? std::string("index.html") : std::string(path);
    const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
    // Candidates are the outer loop, so key priority beats table order: "/docs" tries "/docs",
    // "/docs.html", "/docs/index.html", then "/index.html".
    for (const auto& key : candidates) {
        for (const auto& f : files) {
            if (f.key != key) continue;
            auto bytes = brotli_decompress(f.brotli);
            // A decode failure ends the search instead of falling through to a later candidate.
            if (!bytes) return std::unexpected(bytes.error());
            ServedFile out{key, std::move(*bytes), content_type_for(key), {}};
            if (key.ends_with(".html")) {
                out.csp = csp;
            }
            return out;
        }
    }
    return std::unexpected("no page file for " + p);
}

std::optional<std::string> page_path_of(std::string_view uri, std::string_view origin_prefix) {
    if (!uri.starts_with(origin_prefix)) return std::nullopt;
    std::string_view rest = uri.substr(origin_prefix.size());
    return sys::percent_decode(rest.substr(0, rest.find_first_of("?#")));
}

}  // namespace lv::shell
