#include "shell/assets.hpp"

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
    for (const auto& t : types)
        if (key.ends_with(t.ext)) return std::string(t.type);
    return "application/octet-stream";
}

std::expected<ServedFile, std::string> serve_page_file(std::span<const config::EmbeddedFile> files,
                                                       std::string_view path, const std::string& csp) {
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string p = path.empty() ? std::string("index.html") : std::string(path);
    const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        for (const auto& f : files) {
            if (f.key != key) continue;
            auto bytes = brotli_decompress(f.brotli);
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
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            path += char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

}  // namespace lv::shell
