#pragma once
// A test's URL from its text; a text the parser refuses is the test's own fault.
#include <stdexcept>
#include <string>

#include "net/url.hpp"

namespace lv::net {

inline Url url_of(const std::string& text) {
    auto url = parse_url(text);
    if (!url) throw std::runtime_error(url.error());
    return *url;
}

}  // namespace lv::net
