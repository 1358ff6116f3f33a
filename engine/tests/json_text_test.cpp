#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::sys {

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
    // The library would take a NUL byte for the end of the text.
    using namespace std::string_literals;
    for (const auto& text : {"[1]\0"s, "[1]\0junk"s, "{\"a\":1}\0 "s, "\0"s, "[\"a\0b\"]"s, " \0[1]"s})
        EXPECT_FALSE(parse_json(text).has_value()) << text;
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\"").has_value());
}

// Reading a top-level array element by element must give exactly what the whole-document reader
// gives: the same verdict, and on success the same elements, written byte for byte alike.
TEST(ReadJsonElements, AgreesWithTheWholeDocumentReader) {
    using namespace std::string_literals;
    const auto nest = [](std::size_t depth, const std::string& open, const std::string& inner,
                         const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    const std::string texts[] = {
        // arrays of every kind of element
        "[]", " [ ] ", "[1]", R"( [ 1 , "a" , null , true , false , 1.50 , -0 , 18446744073709551616 , 1e5 ] )",
        R"([{"b":1,"a":[1,[2,[3,{}]]]},{"x":{"y":{"z":[]}}},[],[[]],{}])",
        // strings with brackets, quotes and escapes
        R"(["]", "[", "\"]", "\\", "\u005d\u005b", "}{", "\"[{", "\\\"]"])",
        R"([{"k]":"[v","\"":"\\"}, "Привет", "\ud83d\ude00"])",
        // duplicates: the last one is kept, at every depth
        R"([{"a":1,"a":2},{"k":[1],"k":{"z":0,"z":[]}},{"o":{"d":1,"d":{"d":3}}}])",
        // nesting at the limit and one past it, at the top and inside an element
        nest(kMaxJsonDepth, "[", "", "]"), nest(kMaxJsonDepth + 1, "[", "", "]"),
        "[" + nest(kMaxJsonDepth - 1, R"({"a":)", "1", "}") + "]",
        "[" + nest(kMaxJsonDepth, R"({"a":)", "1", "}") + "]",
        "[1," + nest(kMaxJsonDepth - 1, "[", "", "]") + ",2]", "[1," + nest(kMaxJsonDepth, "[", "", "]") + ",2]",
        nest(kMaxJsonDepth, R"({"a":)", "1", "}"), nest(kMaxJsonDepth + 1, R"({"a":)", "1", "}"),
        // white space: JSON's own around the value, nothing else
        "\t\n\r [1] \n", "\v[1]", "[1]\f", "\xC2\xA0[1]", "[1]\xC2\xA0",
        // trailing garbage
        "[1] x", "[1],", "[1]]", "[1][2]", R"({"a":1} {})", "[1] /* c */", "[{}]}",
        // broken elements, first, in the middle and last
        "[1,]", "[,1]", R"([{"a":}])", R"([{"a":1},{"b"},{"c":1}])", "[1 2]", "[\"\xFF\"]", "[1e99999]",
        "[\"unterminated", "[{\"a\":1}", "[01]", "[.5]", "[tru]", R"([{"a":1,}])", "[\"a\tb\"]",
        // byte-order mark, NUL, comments
        "\xEF\xBB\xBF[1]", "[1]\0"s, "[1]\0x"s, "[1,\0 2]"s, "[\"\0\"]"s, "[/*c*/1]", "[1]//c",
        // other top-level values
        R"({"outbounds":[{"protocol":"vless"}],"a":[1,2]})", R"({"a":1,"a":2})", "\"str\"", "5", "null",
        "", " ", "{", "}", "]",
    };
    for (const auto& text : texts) {
        const auto whole = parse_json(text);
        auto elements = Json::array();
        std::size_t handed = 0;
        const auto read = read_json_elements(text, [&](Json&& element) {
            ++handed;
            elements.push_back(std::move(element));
        });
        const std::string shown = text.substr(0, 60);
        ASSERT_EQ(read.has_value(), whole.has_value()) << shown << ": " << (read ? whole.error() : read.error());
        if (!whole) continue;
        if (whole->is_array()) {
            EXPECT_EQ(*read, Json::array()) << shown;
            EXPECT_EQ(handed, whole->size()) << shown;
            EXPECT_EQ(write_json(elements), write_json(*whole)) << shown;
        } else {
            EXPECT_EQ(handed, 0u) << shown;
            EXPECT_EQ(write_json(*read), write_json(*whole)) << shown;
        }
    }
}

// Appending writes the bytes write_json answers, after whatever the buffer already holds.
TEST(AppendJson, WritesWhatWriteJsonWrites) {
    using namespace std::string_literals;
    auto built = Json::object();
    built["bad"] = "a\xFF\xC0\x80" "b";  // invalid UTF-8 is only possible in values built by code
    built["ctl"] = "\x01\x1F\x7F\"\\/\u2028";
    built["n"] = {-0.0, 1.5, 1e300, -7, 18446744073709551615ull, nullptr, true};
    const Json values[] = {
        built, Json::parse(R"({"z":{"b":[1,{"y":2,"x":1}],"a":"Привет 😀"},"a":[]})"), Json("\0x"s),
        Json::array(), Json::object(), Json(42), Json(nullptr), Json(""),
    };
    for (const auto& prefix : {""s, "[1,"s}) {
        std::string out = prefix;
        for (const auto& value : values) {
            const std::size_t before = out.size();
            append_json(out, value);
            EXPECT_EQ(out.substr(before), write_json(value)) << write_json(value);
            EXPECT_EQ(out.substr(0, prefix.size()), prefix);
        }
    }
}

TEST(ReadJsonElements, HandsEachElementOverAsItIsRead) {
    std::vector<std::string> seen;
    const auto read = read_json_elements(R"([{"b":2,"a":1}, [3], "x", {"c":0}] trailing)",
                                         [&](Json&& element) { seen.push_back(write_json(element)); });
    // The elements before the fault were handed over; the caller drops what it built from them.
    EXPECT_FALSE(read.has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1,"b":2})", "[3]", R"("x")", R"({"c":0})"}));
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
    // Each case also inside ASCII runs of several lengths, which are read eight bytes at a time.
    const std::string pads[] = {"", "1234567", "12345678", "123456789abcdefghi"};
    for (const auto& c : cases) {
        for (const auto& pad : pads) {
            const std::string in = pad + c.in + pad, out = pad + c.out + pad;
            EXPECT_EQ(utf8_lossy(in), out) << in;
            EXPECT_EQ(is_valid_utf8(in), c.in == c.out) << in;
            std::string in_place = in;
            utf8_lossy_in_place(in_place);
            EXPECT_EQ(in_place, out) << in;
        }
    }
}

TEST(Utf8, InPlaceLeavesValidTextWhereItIs) {
    std::string text(1 << 16, 'a');
    text += "Привет";
    const std::string copy = text;
    const char* before = text.data();
    utf8_lossy_in_place(text);
    EXPECT_EQ(text.data(), before);
    EXPECT_EQ(text, copy);
}

TEST(Utf8, LossyJsonStringSizeIsWhatTheWriterWrites) {
    const std::string cases[] = {
        "",
        "plain text",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        std::string("\x01\x1F\x7F\0", 4),
        "\xD0\xBF\xF0\x9F\x98\x80 \xE2\x80\xA8",
        "\xFF\xFE\xC3(\xE0\x80\xED\xA0\x80\xF4\x90\x80\x80",
        "cut at the end \xF0\x9F\x98",
        std::string(1000, '\x01') + std::string(1000, '\xFF'),
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(lossy_json_string_size(bytes), write_json(Json(utf8_lossy(bytes))).size()) << write_json(Json(utf8_lossy(bytes)));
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

}  // namespace lv::sys
