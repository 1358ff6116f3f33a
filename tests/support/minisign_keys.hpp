/*
 * Helps updater tests by making minisign key pairs and signatures through the minisign command,
 * and by converting bytes to and from standard base64 with libsodium. A MinisignKey names a folder
 * whose key.pub and key.sec files hold the pair. sign writes the data and its signature into that
 * same folder, so each call replaces the files of the one before.
 */
#pragma once
// Key pairs and signatures made by the real minisign tool in a test's own folder.
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace lv::updater::test {

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
    // libsodium's encoded length counts a terminating NUL, which the resize after encoding drops.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string unbase64(std::string_view text) {
    // Decoded bytes are never more than the text, so the text's size is enough room, and len gives
    // the real length.
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad base64 in test data");
    out.resize(len);
    return out;
}

inline void run(const std::string& command) {
    // The command's output is discarded, and any non-zero exit status throws with the command in
    // the message.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A key pair without a password in `dir`; pub() is the public-key file, pub_text() its base64.
struct MinisignKey {
    std::filesystem::path dir;
    std::filesystem::path pub_path() const { return dir / "key.pub"; }
    std::filesystem::path sec_path() const { return dir / "key.sec"; }
    std::string pub() const { return lv::test::read_text(pub_path()); }
    std::string pub_text() const { return base64(pub()); }

    static MinisignKey make(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        MinisignKey k{dir};
        // -W makes a key with no password, so signing asks for nothing. -f lets a pair already in
        // the folder be replaced.
        run("minisign -G -W -f -p '" + k.pub_path().string() + "' -s '" + k.sec_path().string() + "'");
        return k;
    }

    // The signature file's contents for `data`, legacy (-l) or prehashed.
    std::string sign(std::string_view data, bool legacy, const std::string& trusted = "") const {
        auto file = dir / "payload.bin";
        write_file(file, data);
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec_path().string() +
                          "' -m '" + file.string() + "' -x '" + (dir / "payload.sig").string() + "'";
        // An empty trusted text leaves the trusted comment to minisign's default.
        if (!trusted.empty()) cmd += " -t '" + trusted + "'";
        run(cmd);
        return lv::test::read_text(dir / "payload.sig");
    }
};

// Lines of a minisign file, without their line feeds.
inline std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::stringstream ss(file);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

inline std::string join_lines(const std::vector<std::string>& ls, const char* end = "\n") {
    std::string out;
    // Every line, the last included, gets the ending, so {"a", "b"} gives "a\nb\n".
    for (const auto& l : ls) out += l + end;
    return out;
}

}  // namespace lv::updater::test
