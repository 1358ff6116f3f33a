#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/mutex.hpp"
#include "engine/src/sys/text.hpp"

using namespace lv::engine;

TEST(ParseJson, AcceptsStrictJsonAndWritesSortedCompact) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {R"({"b":1,"a":{"d":[1,2],"c":null}})", R"({"a":{"c":null,"d":[1,2]},"b":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},                       // last duplicate kept
        {R"({"\u00e9":1,"z":2,"Z":3})", "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},  // byte order, not locale
        {" [ true , false ] ", "[true,false]"},
        {R"("Привет")", "\"Привет\""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.in);
        ASSERT_TRUE(parsed.has_value()) << c.in << ": " << parsed.error();
        EXPECT_EQ(write_json(*parsed), c.out) << c.in;
    }
}

TEST(ParseJson, RefusesWhatIsNotStrictJson) {
    const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    EXPECT_TRUE(parse_json(deep_ok).has_value());
    const std::string refused[] = {
        "", "not json", "\xEF\xBB\xBF{}", "{} x", "{\"a\":1,}", "// c\n{}", "[1e99999]",
        "\"\xFF\"", too_deep, std::string(1'000'000, '{'), "{\"a\":\"unterminated",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_json(text).has_value()) << text.substr(0, 40);
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\"").has_value());
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
    struct Case { std::string in, out; };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"Привет", "Привет"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},                      // truncated three-byte sequence: one replacement
        {"\xE2\x82" "A", R + "A"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", R + R + R},          // surrogate: lead refused, each byte replaced
        {"\xC0\xAF", R + R},                   // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  10.0.19045.0\r\n", "10.0.19045.0"},
        {"\t\v\f a\nb \u00A0", "a\nb"},
        {"\u3000\u2000\u200A\u2028\u2029\u202F\u205F\u1680\u0085x\u0085", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},   // zero-width space is not White_Space
        {"   ", ""},
        {"\xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_space(c.in), c.out) << c.in;
}

TEST(Mutex, ExceptionInHolderPoisonsTheLock) {
    Mutex<int> m(1);
    *m.lock() = 2;
    EXPECT_FALSE(m.is_poisoned());
    try {
        auto g = m.lock();
        *g = 3;
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_FALSE(m.lock_checked().has_value());
    EXPECT_THROW(m.lock(), PoisonedLock);
    // The lock itself is free again: another thread is not left waiting.
    std::thread t([&] { EXPECT_FALSE(m.lock_checked().has_value()); });
    t.join();
}
