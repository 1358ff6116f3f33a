#pragma once
// The minisign signature check of a downloaded package: legacy ("Ed", over the bytes) and prehashed
// ("ED", over their BLAKE2b-512 digest) signatures, each with its trusted comment's global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.hpp"

namespace lv::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 whose decoded bytes must be UTF-8 text.
std::expected<std::string, UpdateError> decode_base64_text(std::string_view text);

std::expected<MinisignPublicKey, UpdateError> read_minisign_public_key(std::string_view file);
std::expected<MinisignSignature, UpdateError> read_minisign_signature(std::string_view file);

// Both texts are base64 of the minisign files, as the configuration and the manifest give them.
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text);

}  // namespace lv::update
