#pragma once
// The minisign signature check of a downloaded package: legacy ("Ed", over the bytes) and prehashed
// ("ED", over their BLAKE2b-512 digest) signatures, each with its trusted comment's global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.hpp"

namespace lv::updater {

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

// verify_package_signature fed with the package as it arrives, so that a prehashed signature's digest
// is ready when the last byte is. The texts are read at once, but every answer, their failures
// included, comes from finish() alone: after the whole package, exactly as verify_package_signature
// answers for it.
//
// A legacy signature is still verified over the whole package in finish(): its Ed25519 hash covers
// the raw bytes, and libsodium verifies that only in one call (its incremental form is Ed25519ph, a
// different signature), while a verification rebuilt from its point operations would not refuse
// exactly the same signatures.
class PackageSignatureCheck {
public:
    PackageSignatureCheck(std::string_view signature_text, std::string_view public_key_text);
    ~PackageSignatureCheck();
    PackageSignatureCheck(const PackageSignatureCheck&) = delete;
    PackageSignatureCheck& operator=(const PackageSignatureCheck&) = delete;

    // Whether add() does any work: a prehashed signature, read without a failure.
    bool digests() const { return digest_ != nullptr; }
    // The package's next bytes, in order: a digest update, or nothing.
    void add(std::span<const std::uint8_t> bytes);
    // `package` is every byte add() was given, in order. Given a package of another length than was
    // added, a prehashed signature's digest is taken anew over the whole package.
    std::expected<void, UpdateError> finish(std::span<const std::uint8_t> package);

private:
    struct Digest;
    struct Parsed {
        MinisignPublicKey key;
        MinisignSignature signature;
    };
    static std::expected<Parsed, UpdateError> parse(std::string_view signature_text, std::string_view public_key_text);

    std::expected<Parsed, UpdateError> parsed_;
    std::unique_ptr<Digest> digest_;  // a prehashed signature's, over the bytes added so far
    std::uint64_t added_ = 0;
};

}  // namespace lv::updater
