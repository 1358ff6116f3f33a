// The decoder on streams made by hand, bit by bit, and on the program's own page files: the parts of
// the format an encoder seldom makes, the errors, and input cut short anywhere.
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"
#include "shell/brotli/decoder.hpp"
#include "shell/brotli/tests/stream_writer.hpp"

namespace lv::shell::brotli {
namespace {

using test::StreamWriter;

std::expected<std::string, std::string> decode(const StreamWriter& w, size_t max_output = kMaxOutput) {
    return decompress(w.bytes, max_output);
}

// One compressed meta-block of `length` bytes: a literal code of 'a' and 'b', one command (insert
// 2, copy 6) and one distance code (16: distance 1 + its extra bit).
StreamWriter& ab_block(StreamWriter& w, bool last, uint32_t length, unsigned distance_bit = 1) {
    w.header(last, length, false);
    w.bits(0, 1).bits(0, 1).bits(0, 1);  // one block type each
    w.bits(0, 2).bits(0, 4);             // NPOSTFIX, NDIRECT
    w.bits(0, 2);                        // context mode LSB6
    w.bits(0, 1).bits(0, 1);             // one literal tree, one distance tree
    w.bits(1, 2).bits(1, 2).bits('a', 8).bits('b', 8);
    w.bits(1, 2).bits(0, 2).bits(128 + (2 << 3) + 4, 10);
    w.bits(1, 2).bits(0, 2).bits(16, 6);
    return w.bits(0, 1).bits(1, 1).bits(distance_bit, 1);
}

TEST(BrotliStreams, HandMadeStreamsDecodeToTheirBytes) {
    struct Case {
        const char* name;
        StreamWriter stream;
        std::string expected;
    };
    StreamWriter ab, ab_distance_one, two_blocks;
    ab.window16();
    ab_block(ab, true, 8).align();
    ab_distance_one.window16();
    ab_block(ab_distance_one, true, 8, 0).align();
    two_blocks.window16();
    ab_block(two_blocks, false, 8);
    two_blocks.uncompressed("xyz").last_empty().align();
    const Case cases[] = {
        {"empty", StreamWriter().window16().last_empty(), ""},
        {"the smallest window", StreamWriter().bits(1, 1).bits(0, 3).bits(2, 3).last_empty(), ""},
        {"the largest window", StreamWriter().bits(1, 1).bits(7, 3).last_empty(), ""},
        {"uncompressed", StreamWriter().window16().uncompressed("hello").last_empty(), "hello"},
        {"uncompressed twice", StreamWriter().window16().uncompressed("ab").uncompressed("cd").last_empty(), "abcd"},
        {"metadata skipped", StreamWriter().window16().metadata("ignored").uncompressed("x").metadata("").last_empty(),
         "x"},
        {"metadata as the last meta-block", StreamWriter().window16().uncompressed("x").bits(1, 1).bits(0, 1).bits(3, 2)
                                                .bits(0, 1).bits(1, 2).bits(2, 8).raw("abc"), "x"},
        {"compressed, a copy overlapping itself", ab, "abababab"},
        {"compressed, distance 1", ab_distance_one, "abbbbbbb"},
        {"compressed then uncompressed", two_blocks, "abababab" "xyz"},
    };
    for (const auto& c : cases) {
        auto out = decode(c.stream);
        ASSERT_TRUE(out) << c.name << ": " << out.error();
        EXPECT_EQ(*out, c.expected) << c.name;
    }
}

TEST(BrotliStreams, InvalidStreamsAreErrorsThatSayWhy) {
    struct Case {
        const char* name;
        StreamWriter stream;
        std::string_view error;
    };
    StreamWriter past_end, trailing_bits, bad_symbol, repeated_symbol;
    past_end.window16();
    ab_block(past_end, true, 5).align();
    trailing_bits.window16().last_empty().bits(1, 1);
    bad_symbol.window16().header(true, 8, false).bits(0, 3).bits(0, 6).bits(0, 2).bits(0, 2);
    bad_symbol.bits(1, 2).bits(0, 2).bits(0, 8);  // a literal code of one symbol: fine
    bad_symbol.bits(1, 2).bits(0, 2).bits(704, 10);  // a command beyond the alphabet
    repeated_symbol.window16().header(true, 8, false).bits(0, 3).bits(0, 6).bits(0, 2).bits(0, 2);
    repeated_symbol.bits(1, 2).bits(1, 2).bits('a', 8).bits('a', 8);
    const Case cases[] = {
        {"the window's unused header", StreamWriter().bits(1, 1).bits(0, 3).bits(1, 3).last_empty(),
         "brotli: invalid stream header"},
        {"a length with a zero top nibble",
         StreamWriter().window16().bits(0, 1).bits(1, 2).bits(5, 20).bits(1, 1).raw("hello"),
         "brotli: invalid meta-block header"},
        {"metadata's reserved bit", StreamWriter().window16().bits(0, 1).bits(3, 2).bits(1, 1).bits(0, 2).last_empty(),
         "brotli: invalid meta-block header"},
        {"metadata's length with a zero top byte",
         StreamWriter().window16().bits(0, 1).bits(3, 2).bits(0, 1).bits(2, 2).bits(4, 8).bits(0, 8).raw("abcde"),
         "brotli: invalid meta-block header"},
        {"padding before uncompressed bytes", StreamWriter().window16().header(false, 1, true).bits(1, 1).raw("x"),
         "brotli: non-zero padding bits"},
        {"padding after the last meta-block", trailing_bits, "brotli: non-zero padding bits"},
        {"a byte after the last meta-block", StreamWriter().window16().last_empty().raw("\x01"),
         "brotli: data after the end of the stream"},
        {"uncompressed bytes after the last meta-block", StreamWriter().window16().uncompressed("a").last_empty().raw("b"),
         "brotli: data after the end of the stream"},
        {"a copy past its meta-block", past_end, "brotli: a command goes past its meta-block"},
        {"a symbol beyond the alphabet", bad_symbol, "brotli: invalid prefix code"},
        {"a symbol twice in a simple code", repeated_symbol, "brotli: invalid prefix code"},
    };
    for (const auto& c : cases) {
        auto out = decode(c.stream);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
}

TEST(BrotliStreams, OutputBeyondTheLimitIsRefused) {
    const auto hello = StreamWriter().window16().uncompressed("hello").last_empty();
    EXPECT_EQ(decode(hello, 5).value_or("failed"), "hello");
    EXPECT_EQ(test::error_text(decode(hello, 4)), kTooLarge);

    // About 70 bytes that say they make 80 MiB: five meta-blocks of 16 MiB, each one copy at
    // distance 2.
    StreamWriter bomb;
    bomb.window16();
    for (int block = 0; block < 5; ++block) {
        bomb.bits(0, 1).bits(2, 2).bits((1u << 24) - 1, 24).bits(0, 1);  // MLEN 16 MiB, compressed
        bomb.bits(0, 3).bits(0, 6).bits(0, 2).bits(0, 2);
        bomb.bits(1, 2).bits(1, 2).bits('a', 8).bits('b', 8);
        // One command: insert 2 (the first block) or 0, copy code 23 (2118 + 24 bits).
        const unsigned insert_code = block == 0 ? 2 : 0;
        bomb.bits(1, 2).bits(0, 2).bits(384 + (insert_code << 3) + 7, 10);
        bomb.bits(1, 2).bits(0, 2).bits(16, 6);
        bomb.bits((1u << 24) - 2118 - (block == 0 ? 2 : 0), 24);
        if (block == 0) bomb.bits(0, 1).bits(1, 1);
        bomb.bits(1, 1);
    }
    bomb.last_empty();
    ASSERT_LT(bomb.bytes.size(), 100u);
    // Refused at the fifth meta-block's header: the four before it decoded.
    auto out = decompress(bomb.bytes);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), kTooLarge);
}

// Each page file as the program stores it, and hand-made streams, cut after every byte: truncated,
// never a crash or a short success.
TEST(BrotliStreams, EveryProperPrefixOfAStreamIsTruncated) {
    std::vector<std::vector<uint8_t>> streams;
    StreamWriter ab;
    ab.window16();
    ab_block(ab, false, 8);
    ab.uncompressed("xyz").metadata("m").last_empty();
    streams.push_back(ab.bytes);
    for (const auto& file : config::embedded_files())
        if (file.brotli.size() < 3000) streams.emplace_back(file.brotli.begin(), file.brotli.end());
    ASSERT_GE(streams.size(), 3u);
    for (const auto& stream : streams) {
        ASSERT_TRUE(decompress(stream)) << stream.size();
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            auto out = decompress(std::span(stream).first(cut));
            ASSERT_FALSE(out) << "cut at " << cut << " of " << stream.size();
            EXPECT_EQ(out.error(), kTruncated) << "cut at " << cut << " of " << stream.size();
        }
    }
}

}  // namespace
}  // namespace lv::shell::brotli
