/*
 * Checks how read_request turns parsed JSON into a request and how reply_json writes a reply back.
 * A request may be an object with named fields or an array of two to four elements in the order
 * url, method, headers, body; unknown object fields are ignored. Each refusal carries a message
 * naming the missing field, the wrong type or the wrong length.
 */
#include "src/main/http.hpp"

#include <gtest/gtest.h>

namespace lv::app {
namespace {

TEST(ReadRequest, ObjectAndArrayForms) {
    auto full = read_request(*sys::parse_json(
        R"({"url":"https://h/","method":"post","headers":{"A":"1","a":"2"},"body":"x","extra":5})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->url, "https://h/");
    EXPECT_EQ(full->method, "post");
    // Header names keep their case, so A and a stay two separate entries.
    EXPECT_EQ(full->headers, (std::map<std::string, std::string>{{"A", "1"}, {"a", "2"}}));
    EXPECT_EQ(full->body, "x");

    auto bare = read_request(*sys::parse_json(R"({"url":"u","method":"GET","body":null})"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->headers.empty());
    // A null body reads as no body at all, not as an empty string.
    EXPECT_FALSE(bare->body);

    auto pair = read_request(*sys::parse_json(R"(["u","GET"])"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->url, "u");
    EXPECT_EQ(pair->method, "GET");
    auto four = read_request(*sys::parse_json(R"(["u","PUT",{"k":"v"},"b"])"));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->headers.at("k"), "v");
    EXPECT_EQ(four->body, "b");
}

TEST(ReadRequest, RefusalsNameWhatIsWrong) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"method":"GET"})", "missing field `url`"},
        {R"({"url":"u"})", "missing field `method`"},
        {R"({"url":5,"method":"GET"})", "invalid type: integer `5`, expected a string"},
        {R"({"url":"u","method":null})", "invalid type: null, expected a string"},
        {R"({"url":"u","method":"GET","headers":{"a":null}})", "invalid type: null, expected a string"},
        {R"({"url":"u","method":"GET","headers":{"a":1.5}})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"url":"u","method":"GET","headers":[]})", "invalid type: sequence, expected a map"},
        {R"({"url":"u","method":"GET","headers":null})", "invalid type: null, expected a map"},
        {R"({"url":"u","method":"GET","body":true})", "invalid type: boolean `true`, expected a string"},
        {R"(["u"])", "invalid length 1, expected struct Request"},
        {R"(["u","GET",{},null,"x"])", "invalid length 5, expected fewer elements in array"},
        {R"("https://h/")", "invalid type: string \"https://h/\", expected struct Request"},
        {R"(null)", "invalid type: null, expected struct Request"},
    };
    for (const auto& c : cases) {
        auto json = sys::parse_json(c.json);
        // The JSON text itself must parse; only read_request is expected to refuse it.
        ASSERT_TRUE(json) << c.json;
        auto result = read_request(*json);
        ASSERT_FALSE(result) << c.json;
        EXPECT_EQ(result.error(), c.message) << c.json;
    }
}

TEST(ReplyJson, StatusBeforeBody) {
    // The body stays a string, so its JSON text comes out escaped rather than nested.
    EXPECT_EQ(sys::write_json(reply_json(HttpReply{404, "{\"e\":1}"})), R"({"status":404,"body":"{\"e\":1}"})");
}

}  // namespace
}  // namespace lv::app
