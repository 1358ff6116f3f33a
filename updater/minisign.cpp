/*
 * Verifies a downloaded package against a minisign public key and signature, each given as base64
 * of the whole minisign file, using libsodium's Ed25519 and BLAKE2b. decode_base64_text removes
 * that outer layer and reports a specific message for each way the text can be malformed.
 * read_minisign_public_key and read_minisign_signature then cut the decoded lines into fixed-size
 * arrays. PackageSignatureCheck parses both texts when it is built and, for a prehashed signature,
 * keeps a running digest that add() feeds. finish() checks the package signature and then the
 * global signature over the trusted comment; verify_package_signature runs that sequence in one
 * call.
 */
#include "updater/minisign.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::updater {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kWrongKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
// The rest of the signature file's third line after this prefix is the trusted comment, which the
// global signature covers.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Any negative result means the character is outside the base64 alphabet.
int sextet(unsigned char c) { return sys::base64_sextet(static_cast<char>(c)); }

// The strict form minisign writes, of exactly the length the record has.
std::optional<std::string> minisign_base64(std::string_view s, std::size_t expected_len) {
    auto out = sys::base64_decode_strict(s);
    if (!out || out->size() != expected_len) return std::nullopt;
    return out;
}

// Lines end at a line feed; a carriage return right before it is dropped; the last may lack its end.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A carriage return is dropped only before a line feed, so an unterminated last line keeps
        // it. "a\r\nb" gives "a" and "b", "a\n" gives just "a", and empty text gives no lines.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t from) {
    // The caller must supply at least from + N bytes; the fixed lengths checked by minisign_base64
    // guarantee this for every call here.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[from + i]);
}

// The first byte must be 0x45 and the second either 0x64 or 0x44, the value prehashed tests for.
bool known_algorithm(const std::array<std::uint8_t, 2>& a) { return a[0] == 0x45 && (a[1] == 0x64 || a[1] == 0x44); }
// "ED": signed over the BLAKE2b-512 digest of the package; "Ed" over the package itself.
bool prehashed(const MinisignSignature& sig) { return sig.algorithm[1] == 0x44; }

}  // namespace

std::expected<std::string, UpdateError> decode_base64_text(std::string_view s) {
    const std::size_t n = s.size();
    auto invalid_symbol = [](unsigned char byte, std::size_t offset) {
        return fail(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
    };
    // A stray last character (a trailing line break, say) is what gets reported.
    if (n % 4 == 1 && s[n - 1] != '=' && sextet(static_cast<unsigned char>(s[n - 1])) < 0)
        return invalid_symbol(static_cast<unsigned char>(s[n - 1]), n - 1);
    // Start of the last group of up to four symbols, the only group where padding may appear: n=8
    // gives 4, n=10 gives 8 and n=0 gives 0.
    std::size_t last_start = n == 0 ? 0 : (n % 4 == 0 ? n - 4 : n - n % 4);
    for (std::size_t i = 0; i < last_start; ++i)
        if (sextet(static_cast<unsigned char>(s[i])) < 0) return invalid_symbol(static_cast<unsigned char>(s[i]), i);
    std::size_t data = 0, pad = 0;
    for (std::size_t i = last_start; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '=') {
            // Padding may fill only the third or fourth place of its group.
            if (i - last_start < 2) return invalid_symbol(c, i);
            ++pad;
            continue;
        }
        // A symbol after padding is reported at the first '=': for "QQ=A" that is offset 2.
        if (pad > 0) return invalid_symbol('=', i - pad);
        if (sextet(c) < 0) return invalid_symbol(c, i);
        ++data;
    }
    // A lone symbol carries 6 bits, less than one byte.
    if (data == 1 && pad == 0) return fail(fmt::format("Invalid input length: {}", n));
    // Unpadded input is refused: "QQ" has data 2 and pad 0, and "QQ=" has data 2 and pad 1, so
    // neither total is a multiple of 4.
    if ((data + pad) % 4 != 0) return fail("Invalid padding");
    if (data >= 2 && data < 4) {
        std::size_t last = last_start + data - 1;
        int v = sextet(static_cast<unsigned char>(s[last]));
        // The bits beyond the decoded bytes must be zero: the low 4 bits with two symbols, the low
        // 2 with three.
        if ((data == 2 && (v & 0xF) != 0) || (data == 3 && (v & 0x3) != 0))
            return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(s[last]), last));
    }
    // Every check of the strict form has passed above, each with its own message.
    std::string out = sys::base64_decode_strict(s).value_or(std::string());
    // Lines are split from this text afterwards, so it must be UTF-8 text.
    if (!lv::sys::is_valid_utf8(out))
        return fail(fmt::format(
            "The signature {} could not be decoded, please check if it is a valid base64 string. The signature "
            "must be the contents of the signature file that the packaging tool generated, as a string.",
            s));
    return out;
}

std::expected<MinisignPublicKey, UpdateError> read_minisign_public_key(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() < 2) return fail(kInvalidEncoding);
    // 42 bytes: 2 of algorithm, 8 of key id and 32 of Ed25519 public key.
    auto bytes = minisign_base64(lines[1], 42);
    if (!bytes) return fail(kInvalidEncoding);
    MinisignPublicKey key;
    copy_to(key.algorithm, *bytes, 0);
    if (!known_algorithm(key.algorithm)) return fail(kUnsupportedAlgorithm);
    copy_to(key.key_id, *bytes, 2);
    copy_to(key.key, *bytes, 10);
    return key;
}

std::expected<MinisignSignature, UpdateError> read_minisign_signature(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() < 4) return fail(kInvalidEncoding);
    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    auto sig = minisign_base64(lines[1], 74);
    if (!sig || !lines[2].starts_with(kTrustedPrefix)) return fail(kInvalidEncoding);
    auto global = minisign_base64(lines[3], 64);
    if (!global) return fail(kInvalidEncoding);
    MinisignSignature out;
    copy_to(out.algorithm, *sig, 0);
    if (!known_algorithm(out.algorithm)) return fail(kUnsupportedAlgorithm);
    copy_to(out.key_id, *sig, 2);
    copy_to(out.signature, *sig, 10);
    out.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    copy_to(out.global_signature, *global, 0);
    return out;
}

// crypto_generichash_state is over-aligned: kept on the heap, where new honours that.
struct PackageSignatureCheck::Digest {
    crypto_generichash_state state;
};

std::expected<PackageSignatureCheck::Parsed, UpdateError> PackageSignatureCheck::parse(std::string_view signature_text,
                                                                                       std::string_view public_key_text) {
    // The order of the checks decides which failure is answered.
    if (sodium_init() < 0) return fail(kVerificationFailed);
    auto key_file = decode_base64_text(public_key_text);
    if (!key_file) return std::unexpected(key_file.error());
    auto key = read_minisign_public_key(*key_file);
    if (!key) return std::unexpected(key.error());
    auto sig_file = decode_base64_text(signature_text);
    if (!sig_file) return std::unexpected(sig_file.error());
    auto sig = read_minisign_signature(*sig_file);
    if (!sig) return std::unexpected(sig.error());
    // The key ids are compared before any cryptography, so a mismatched key gets its own message.
    if (sig->key_id != key->key_id) return fail(kWrongKey);
    return Parsed{*key, std::move(*sig)};
}

PackageSignatureCheck::PackageSignatureCheck(std::string_view signature_text, std::string_view public_key_text)
    : parsed_(parse(signature_text, public_key_text)) {
    // A digest exists only after a successful parse of a prehashed signature; otherwise add() only
    // counts bytes.
    if (parsed_ && prehashed(parsed_->signature)) {
        digest_ = std::make_unique<Digest>();
        // Unkeyed BLAKE2b with a 64-byte output, the length the prehashed signature was made over.
        crypto_generichash_init(&digest_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

PackageSignatureCheck::~PackageSignatureCheck() = default;

void PackageSignatureCheck::add(std::span<const std::uint8_t> bytes) {
    // The count is kept even without a digest; finish() compares it with the package length.
    added_ += bytes.size();
    if (digest_) crypto_generichash_update(&digest_->state, bytes.data(), bytes.size());
}

std::expected<void, UpdateError> PackageSignatureCheck::finish(std::span<const std::uint8_t> package) {
    if (!parsed_) return std::unexpected(parsed_.error());
    const auto& key = parsed_->key.key;
    const auto& sig = parsed_->signature;

    bool ok = false;
    if (prehashed(sig)) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // The streamed digest is used only when its length matches: 100 bytes added and a 120-byte
        // package means the whole package is hashed again.
        if (digest_ && added_ == package.size()) {
            crypto_generichash_final(&digest_->state, digest.data(), digest.size());
        } else {
            crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        }
        // Once finalised, the state cannot be used again; a later finish() call hashes the package
        // afresh.
        digest_.reset();
        ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.data()) == 0;
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), package.data(), package.size(), key.data()) == 0;
    }
    if (!ok) return fail(kVerificationFailed);

    // Signed bytes are the 64 signature bytes followed by the trusted comment, so a 10-character
    // comment gives 74 bytes.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.data()) != 0)
        return fail(kVerificationFailed);
    return {};
}

std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text) {
    // A single add of the whole package makes the byte count match, so finish() uses the streamed
    // digest.
    PackageSignatureCheck check(signature_text, public_key_text);
    check.add(package);
    return check.finish(package);
}

}  // namespace lv::updater
