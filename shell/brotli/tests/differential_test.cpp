// The decoder against the build host's brotli library: what its encoder makes at every quality,
// window and mode decodes to the input, and where a stream is damaged the two decoders agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/brotli/decoder.hpp"
#include "shell/brotli/tests/library_codec.hpp"
#include "shell/brotli/tests/stream_writer.hpp"
#include "tests/support/files.hpp"

namespace lv::shell::brotli {
namespace {

std::vector<uint8_t> encode(std::string_view input, int quality, int window_bits, BrotliEncoderMode mode) {
    auto out = test::library_encode(input, quality, window_bits, mode);
    EXPECT_TRUE(out);
    return out.value_or(std::vector<uint8_t>{});
}

std::optional<std::string> library_decode(std::span<const uint8_t> data) {
    return test::library_decode(data, kMaxOutput);
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

// Text-like data: words from a small vocabulary, Latin and Cyrillic, in a random order.
std::string low_entropy(size_t n, uint32_t seed) {
    static constexpr std::string_view words[] = {"сервер ", "подключение ", "the ", "tunnel ", "and ", "ключ ",
                                                 "0x1F ", "{\"port\": 10808}, ", "\n", "Привет, мир! "};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) s += words[gen() % std::size(words)];
    return s;
}

std::string page_file(const char* relative) {
    return lv::test::read_text(std::filesystem::path(LV_SOURCE_DIR) / relative);
}

struct Input {
    std::string name, bytes;
    std::vector<int> qualities;  // empty: all of 0..11
};

// Each input at each of its qualities, every window size of the table and every encoder mode.
void expect_round_trips(const std::vector<Input>& inputs) {
    const int windows[] = {10, 16, 22, 24};
    const BrotliEncoderMode modes[] = {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT, BROTLI_MODE_FONT};
    for (const auto& input : inputs) {
        std::vector<int> qualities = input.qualities;
        if (qualities.empty())
            for (int q = 0; q <= 11; ++q) qualities.push_back(q);
        for (int quality : qualities)
            for (int window : windows)
                for (auto mode : modes) {
                    const auto stream = encode(input.bytes, quality, window, mode);
                    auto out = decompress(stream);
                    ASSERT_TRUE(out) << input.name << " q" << quality << " w" << window << " mode " << mode << ": "
                                     << out.error();
                    ASSERT_EQ(*out, input.bytes) << input.name << " q" << quality << " w" << window << " mode " << mode;
                }
    }
}

TEST(BrotliDifferential, SmallInputsRoundTrip) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += char(i * 7 % 256), binary += char(i >> 4);
    expect_round_trips({
        {"empty", "", {}},
        {"one byte", "x", {}},
        {"short text", "The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок.", {}},
        {"binary", binary, {}},
    });
}

TEST(BrotliDifferential, TextInEveryScriptRoundTrips) {
    // Every kind of UTF-8 lead and continuation byte before a literal: the UTF-8 context mode's classes.
    std::string scripts, high_bytes;
    for (int i = 0; i < 1500; ++i)
        scripts += "Привет, мир! Ελληνικά " + std::to_string(i * 7919 % 1000) + " Größe café 中文文本，日本語 😀 ";
    for (int i = 0; i < 3000; ++i)
        for (int b : {0x80 + i % 64, 0xc0 + i % 64, int('x'), 0xe0 + i % 32, 0x80 + i % 50, 0xf0 + i % 16, int(' ')})
            high_bytes += char(b);
    expect_round_trips({
        {"text in many scripts", scripts, {}},
        {"bytes of every UTF-8 class", high_bytes, {}},
        {"repetitive", std::string(70000, 'a') + std::string(70000, 'b'), {}},
    });
}

TEST(BrotliDifferential, ThePageFilesRoundTrip) {
    expect_round_trips({
        {"index.html", page_file("ui/index.html"), {}},
        {"app.css", page_file("ui/app.css"), {}},
        {"logo.png", page_file("ui/logo.png"), {}},
        {"jsQR.js", page_file("node_modules/jsqr/dist/jsQR.js"), {0, 5, 11}},
    });
}

// Larger than the 10- and 16-bit windows.
TEST(BrotliDifferential, InputsLargerThanTheSmallWindowsRoundTrip) {
    expect_round_trips({
        {"random, 300 KB", random_bytes(300000, 1), {0, 1, 2, 5, 9, 11}},
        {"low entropy, 300 KB", low_entropy(300000, 2), {}},
    });
}

// More than the largest window (16 MiB), at the qualities whose matchers differ most.
TEST(BrotliDifferential, DataLargerThanTheWindowDecodes) {
    const std::string big = low_entropy(size_t(18) << 20, 3);
    for (int quality : {1, 5}) {
        auto out = decompress(encode(big, quality, 24, BROTLI_MODE_TEXT));
        ASSERT_TRUE(out) << quality << ": " << out.error();
        EXPECT_TRUE(*out == big) << quality;
    }
}

TEST(BrotliDifferential, TheStoredPageFilesDecodeAsTheLibraryDecodesThem) {
    for (const auto& file : config::embedded_files()) {
        auto ours = decompress(file.brotli);
        ASSERT_TRUE(ours) << file.key << ": " << ours.error();
        EXPECT_EQ(std::optional(*ours), library_decode(file.brotli)) << file.key;
    }
}

// Every byte of a few streams changed, one at a time, and some random bytes after them: where the
// library's decoder accepts the result ours gives the same bytes, and where it refuses ours does.
TEST(BrotliDifferential, DamagedStreamsGetTheLibrarysVerdict) {
    const std::string text = page_file("ui/index.html").substr(0, 3000) + low_entropy(3000, 4);
    std::vector<std::vector<uint8_t>> streams;
    for (int quality : {1, 5, 11}) streams.push_back(encode(text, quality, 16, BROTLI_MODE_TEXT));
    streams.push_back(encode(random_bytes(500, 5), 11, 10, BROTLI_MODE_GENERIC));
    std::mt19937 gen(6);
    size_t compared = 0;
    for (const auto& stream : streams) {
        for (size_t at = 0; at < stream.size(); ++at)
            for (uint8_t change : {uint8_t(0xff), uint8_t(1u << (gen() % 8)), uint8_t(gen() | 1)}) {
                auto damaged = stream;
                damaged[at] ^= change;
                const auto expected = library_decode(damaged);
                auto ours = decompress(damaged);
                if (expected) {
                    ASSERT_TRUE(ours) << "byte " << at << " ^ " << int(change) << ": " << ours.error();
                    ASSERT_TRUE(*ours == *expected) << "byte " << at << " ^ " << int(change);
                } else {
                    ASSERT_FALSE(ours) << "byte " << at << " ^ " << int(change);
                    EXPECT_TRUE(ours.error().starts_with("brotli: ")) << ours.error();
                }
                ++compared;
            }
        auto garbage = stream;
        garbage.push_back(uint8_t(gen()));
        EXPECT_FALSE(library_decode(garbage));
        EXPECT_EQ(test::error_text(decompress(garbage)), "brotli: data after the end of the stream");
    }
    EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace lv::shell::brotli
