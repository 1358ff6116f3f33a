#pragma once
// A text's bytes as the byte spans the updater takes.
#include <cstdint>
#include <span>
#include <string_view>

namespace lv::test {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace lv::test
