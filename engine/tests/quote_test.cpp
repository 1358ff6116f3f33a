/*
 * Checks the quoting helpers and the JSON value describers against fixed tables, where each case
 * pairs an input with the exact text expected and a failure prints the input. quote_text wraps
 * text in double quotes and quote_char wraps a character in single quotes; each escapes its own
 * quote, the backslash and control characters. describe_json is checked in two modes: the default
 * names the value, and JsonFound::Kind names only its kind. invalid_json_type builds its message
 * from the same descriptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/src/sys/json_type.hpp"
#include "engine/src/sys/quote.hpp"

namespace lv::sys {

TEST(Quote, TextsAndCharactersEscapeTheirQuoteBackslashAndControls) {
    struct Case { std::string in, text; };
    const Case texts[] = {
        {"plain", "\"plain\""},
        {"a \"b\"\\c", "\"a \\\"b\\\"\\\\c\""},
        {"it's", "\"it's\""},  // the other quote stays
        {std::string("\0\t\r\n\x01\x1f\x7f", 7), "\"\\0\\t\\r\\n\\u{1}\\u{1f}\\u{7f}\""},
        {"\xC2\x85|\xC2\x9F|\xC2\xA0|\xD0\xB6", "\"\\u{85}|\\u{9f}|\xC2\xA0|\xD0\xB6\""},  // C1 escaped, the rest kept
        {"a\xFF", "\"a\xEF\xBF\xBD\""},  // invalid UTF-8 shown as U+FFFD
    };
    for (const auto& c : texts) EXPECT_EQ(quote_text(c.in), c.text) << c.in;

    struct CharCase { char32_t in; std::string text; };
    const CharCase chars[] = {
        {U'a', "'a'"}, {0, "'\\0'"}, {U'\'', "'\\''"}, {U'"', "'\"'"}, {U'\\', "'\\\\'"},
        {0x01, "'\\u{1}'"}, {0x85, "'\\u{85}'"}, {U'ж', "'\xD0\xB6'"}, {0x1F600, "'\xF0\x9F\x98\x80'"},
    };
    // The code point is printed as an unsigned number, so a failing case stays readable even when
    // the character is a control.
    for (const auto& c : chars) EXPECT_EQ(quote_char(c.in), c.text) << static_cast<unsigned>(c.in);
}

TEST(JsonType, TheFoundValueIsNamedInTheReadersWords) {
    struct Case { const char* json, *value, *kind; };
    const Case cases[] = {
        {"null", "null", "null"},
        {"true", "boolean `true`", "boolean"},
        {"-5", "integer `-5`", "number"},
        {"18446744073709551615", "integer `18446744073709551615`", "number"},
        {"1e0", "floating point `1.0`", "number"},
        {"1.8446744073709552e19", "floating point `1.8446744073709552e+19`", "number"},
        {R"("a\"\u0001")", "string \"a\\\"\\u{1}\"", "string"},
        {"[1]", "sequence", "sequence"},
        {"{}", "map", "map"},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.json);
        ASSERT_TRUE(v.has_value()) << c.json;
        // Integers keep every digit, up to 18446744073709551615. Floats always show a fraction or
        // an exponent: 1e0 comes out as 1.0.
        EXPECT_EQ(describe_json(*v), c.value) << c.json;
        EXPECT_EQ(describe_json(*v, JsonFound::Kind), c.kind) << c.json;
    }
    EXPECT_EQ(invalid_json_type(Json(5), "a string"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(invalid_json_type(Json(5), "a string", JsonFound::Kind), "invalid type: number, expected a string");
}

}  // namespace lv::sys
