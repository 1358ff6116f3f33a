#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace lv::shell {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(std::string("brotli: out of memory"));
    std::string out;
    size_t in_left = data.size();
    const uint8_t* in = data.data();
    while (true) {
        uint8_t buffer[1 << 16];
        size_t out_left = sizeof buffer;
        uint8_t* next = buffer;
        auto r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("brotli: truncated data"));
        return std::unexpected(std::string("brotli: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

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

}  // namespace lv::shell
