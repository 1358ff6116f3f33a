#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "engine/src/config/core_config.hpp"
#include "engine/src/sys/json.hpp"

using lv::engine::build_core_config;

namespace {

constexpr std::string_view kSniffing = R"({"destOverride":["http","tls"],"enabled":true,"routeOnly":false})";

std::string inbounds(int socks, int http) {
    return fmt::format(R"("inbounds":[{{"listen":"127.0.0.1","port":{},"protocol":"socks",)"
                       R"("settings":{{"auth":"noauth","udp":true}},"sniffing":{},"tag":"socks"}},)"
                       R"({{"listen":"127.0.0.1","port":{},"protocol":"http","settings":{{}},"sniffing":{},)"
                       R"("tag":"http"}}])",
                       socks, kSniffing, http, kSniffing);
}

constexpr std::string_view kLog = R"("log":{"loglevel":"warning"})";
constexpr std::string_view kPolicy = R"("policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}})";
constexpr std::string_view kStats = R"("stats":{})";

}  // namespace

TEST(BuildCoreConfig, ReplacesInboundsAndAddsOnlyMissingDefaults) {
    const std::string in = inbounds(10808, 10809);
    struct Case { const char* what; std::string config, want; };
    const Case cases[] = {
        {"empty object", "{}", fmt::format("{{{},{},{},{}}}", in, kLog, kPolicy, kStats)},
        {"only outbounds", R"({"outbounds":[{"protocol":"freedom"}]})",
         fmt::format(R"({{{},{},"outbounds":[{{"protocol":"freedom"}}],{},{}}})", in, kLog, kPolicy, kStats)},
        {"own inbounds dropped", R"({"inbounds":[{"port":1},{"port":2},{"port":3}],"log":null,"stats":1,"policy":2})",
         fmt::format(R"({{{},"log":null,"policy":2,"stats":1}})", in)},
        {"inbounds not an array", R"({"inbounds":"x","log":1,"stats":1,"policy":1})",
         fmt::format(R"({{{},"log":1,"policy":1,"stats":1}})", in)},
        {"own log kept without loglevel", R"({"log":{"access":"none"}})",
         fmt::format(R"({{{},"log":{{"access":"none"}},{},{}}})", in, kPolicy, kStats)},
        {"stats null kept", R"({"stats":null})", fmt::format(R"({{{},{},{},"stats":null}})", in, kLog, kPolicy)},
        {"own policy kept, no system added", R"({"policy":{"levels":{"0":{"handshake":4}}}})",
         fmt::format(R"({{{},{},"policy":{{"levels":{{"0":{{"handshake":4}}}}}},{}}})", in, kLog, kStats)},
        {"unknown members at any depth come through sorted",
         R"({"zz":{"b":[{"y":1,"x":2}],"a":"é"},"Aa":true,"routing":{"rules":[]}})",
         fmt::format(R"({{"Aa":true,{},{},{},"routing":{{"rules":[]}},{},"zz":{{"a":"é","b":[{{"x":2,"y":1}}]}}}})", in,
                     kLog, kPolicy, kStats)},
    };
    for (const auto& c : cases) {
        const auto got = build_core_config(c.config, 10808, 10809);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.what;
        EXPECT_EQ(build_core_config(c.config, 10808, 10809), got) << c.what << ": not repeatable";
    }
}

TEST(BuildCoreConfig, WritesTheGivenPortsAsNumbers) {
    const auto got = build_core_config("{}", 51234, 0);
    ASSERT_TRUE(got.has_value());
    const auto doc = lv::engine::parse_json(*got);
    ASSERT_TRUE(doc.has_value());
    const auto& list = (*doc)["inbounds"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["port"], 51234);
    EXPECT_TRUE(list[0]["port"].is_number_unsigned());
    EXPECT_EQ(list[1]["port"], 0);
    EXPECT_EQ(list[0]["tag"], "socks");
    EXPECT_EQ(list[1]["tag"], "http");
}

TEST(BuildCoreConfig, RefusesWhatIsNotAnObject) {
    for (const char* config : {"[]", "[{}]", "\"{}\"", "1", "true", "null", " {\"a\":1} x"}) {
        const auto got = build_core_config(config, 10808, 10809);
        ASSERT_FALSE(got.has_value()) << config;
        if (std::string_view(config).starts_with(" {"))
            EXPECT_TRUE(got.error().starts_with("конфиг сервера не разобрать: ")) << got.error();
        else
            EXPECT_EQ(got.error(), "конфиг сервера должен быть объектом") << config;
    }
    const std::string unreadable[] = {
        "", "{", "not json", "\xEF\xBB\xBF{}", std::string(500, '{'), "{\"a\":1e999}", "{\"a\":\"\xC3\"}",
    };
    for (const auto& config : unreadable) {
        const auto got = build_core_config(config, 10808, 10809);
        ASSERT_FALSE(got.has_value()) << config.substr(0, 40);
        const std::string prefix = "конфиг сервера не разобрать: ";
        EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
        EXPECT_GT(got.error().size(), prefix.size()) << "the reader's description is missing";
    }
}
