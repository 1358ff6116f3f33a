// The proxy choice never crashes on any NO_PROXY list or proxy variable, and what it answers agrees
// with the list. Input: "NO_PROXY list\0proxy value\0target URL" (missing parts are empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/env_proxy.hpp"
#include "net/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto take = [&rest] {
        auto nul = rest.find('\0');
        std::string part(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
        return part;
    };
    const std::string list = take(), proxy = take();
    auto target = lv::net::parse_url(rest.empty() ? "http://10.1.2.3/" : rest);
    if (!target) return 0;
    lv::net::Environment env{{"NO_PROXY", list}, {"ALL_PROXY", proxy.empty() ? "http://127.0.0.1:1" : proxy}};
    const bool direct = lv::net::no_proxy_matches(list, *target);
    auto chosen = lv::net::choose_proxy(env, *target);
    if (direct && chosen) std::abort();
    if (chosen) {
        const std::string address = lv::net::proxy_address(*chosen);
        if (address.find("://") == std::string::npos) std::abort();
    }
    return 0;
}
