/*
 * Compresses text into one gzip member with a single deflate call, and throws std::runtime_error
 * when zlib reports a failure.
 */
#pragma once
// lv::test::gzip(text): the text as one gzip member (RFC 1952), for servers that answer compressed.
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace lv::test {

inline std::string gzip(std::string_view text) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives enough room for one Z_FINISH pass to finish the stream, and the string is
    // then cut to total_out.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(z.total_out);
    return out;
}

}  // namespace lv::test
