#include "net/gzip.hpp"

#include <zlib.h>

namespace lv::net {

std::expected<std::string, std::string> gunzip(std::string_view data, std::size_t max_size) {
    std::string out;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected("inflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[64 * 1024];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - z.avail_out;
        if (produced > max_size - out.size()) {
            inflateEnd(&z);
            return std::unexpected("gzip data too large");
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            // Another member follows.
            if (inflateReset(&z) != Z_OK) {
                inflateEnd(&z);
                return std::unexpected("damaged gzip data");
            }
            continue;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            inflateEnd(&z);
            return std::unexpected("gzip data cut short");
        }
        inflateEnd(&z);
        return std::unexpected("damaged gzip data");
    }
    inflateEnd(&z);
    return out;
}

}  // namespace lv::net
