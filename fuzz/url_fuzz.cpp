// The URL parser never crashes, what it accepts serialises to text it accepts again unchanged, and a
// reference resolved against a base is just as stable. Input: "reference" or "base\0reference".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/env_proxy.hpp"
#include "net/url.hpp"

namespace {

void check_stable(const lv::net::Url& url) {
    const auto href = url.href();
    auto again = lv::net::parse_url(href);
    if (!again || again->href() != href) std::abort();
    if (again->without_credentials(true).href() != url.without_credentials(true).href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto nul = text.find('\0');
    std::string_view reference = nul == std::string_view::npos ? text : text.substr(nul + 1);
    auto alone = lv::net::parse_url(reference);
    if (alone) {
        check_stable(*alone);
        (void)lv::net::choose_proxy({{"ALL_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", std::string(reference)}},
                                    *alone);
    }
    if (nul != std::string_view::npos) {
        auto base = lv::net::parse_url(text.substr(0, nul));
        if (base) {
            check_stable(*base);
            auto resolved = lv::net::parse_url(reference, *base);
            if (resolved) check_stable(*resolved);
        }
    }
    (void)lv::net::parse_host(reference, true);
    (void)lv::net::parse_host(reference, false);
    return 0;
}
