#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "engine/src/config/core_config.hpp"
#include "engine/src/sys/json.hpp"

namespace lv::engine {
namespace {

// Both inbounds carry this same sniffing object, its members sorted like the rest of the output.
constexpr std::string_view kSniffing = R"({"destOverride":["http","tls"],"enabled":true,"routeOnly":false})";

// The expected inbounds member for the given ports; doubled braces are fmt's escapes for literal
// ones.
std::string inbounds(int socks, int http) {
    return fmt::format(R"("inbounds":[{{"listen":"127.0.0.1","port":{},"protocol":"socks",)"
                       R"("settings":{{"auth":"noauth","udp":true}},"sniffing":{},"tag":"socks"}},)"
                       R"({{"listen":"127.0.0.1","port":{},"protocol":"http","settings":{{}},"sniffing":{},)"
                       R"("tag":"http"}}])",
                       socks, kSniffing, http, kSniffing);
}

// The three defaults, each added only when the config has no member of that name.
constexpr std::string_view kLog = R"("log":{"loglevel":"warning"})";
constexpr std::string_view kPolicy = R"("policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}})";
constexpr std::string_view kStats = R"("stats":{})";

}  // namespace

TEST(BuildCoreConfig, ReplacesInboundsAndAddsOnlyMissingDefaults) {
    const std::string in = inbounds(10808, 10809);
    struct Case { const char* what; std::string config, want; };
    // Presence alone decides: a null log or a stats of 1 is kept as given, while inbounds is
    // replaced whatever its kind, even a string. Names sort bytewise, so "Aa" comes before
    // "inbounds".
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
    // Each case is also built a second time and must match, so the output depends only on the
    // input.
    for (const auto& c : cases) {
        const auto got = build_core_config(c.config, 10808, 10809);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.what;
        EXPECT_EQ(build_core_config(c.config, 10808, 10809), got) << c.what << ": not repeatable";
    }
}

TEST(BuildCoreConfig, WritesTheGivenPortsAsNumbers) {
    // Port 0 is written as given, and 51234 as an unsigned JSON number rather than a string.
    const auto got = build_core_config("{}", 51234, 0);
    ASSERT_TRUE(got.has_value());
    const auto doc = sys::parse_json(*got);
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
    // The last input parses as an object and then has trailing text, so it counts as unreadable;
    // the others parse but are not objects, including the JSON string "{}".
    for (const char* config : {"[]", "[{}]", "\"{}\"", "1", "true", "null", " {\"a\":1} x"}) {
        const auto got = build_core_config(config, 10808, 10809);
        ASSERT_FALSE(got.has_value()) << config;
        if (std::string_view(config).starts_with(" {"))
            EXPECT_TRUE(got.error().starts_with("конфиг сервера не разобрать: ")) << got.error();
        else
            EXPECT_EQ(got.error(), "конфиг сервера должен быть объектом") << config;
    }
    // Inputs the JSON reader itself rejects, from empty and unclosed text to 500 nested braces and
    // a number out of range.
    const std::string unreadable[] = {
        "", "{", "not json", "\xEF\xBB\xBF{}", std::string(500, '{'), "{\"a\":1e999}", "{\"a\":\"\xC3\"}",
    };
    for (const auto& config : unreadable) {
        const auto got = build_core_config(config, 10808, 10809);
        ASSERT_FALSE(got.has_value()) << config.substr(0, 40);
        const std::string prefix = "конфиг сервера не разобрать: ";
        EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
        // The prefix alone is not enough: the reader's own description must follow it.
        EXPECT_GT(got.error().size(), prefix.size()) << "the reader's description is missing";
    }
}

// The core's JSON decoder reads member names without regard to ASCII case, and "ſ" as "s" and the
// Kelvin sign as "k": every spelling it reads as a listener goes, look-alikes it does not read stay.
TEST(BuildCoreConfig, DropsEveryMemberThroughWhichTheCoreWouldListen) {
    const std::string in = inbounds(10808, 10809);
    // The three defaults, which none of these cases has and so each gets.
    const std::string tail = fmt::format("{},{},{}", kLog, kPolicy, kStats);
    struct Case { const char* what; std::string config, want; };
    // Dropped names leave no trace. The look-alikes kept hold their values and take their places
    // in byte order: "inbounds " between "inbounds" and "inboundz", and the dotless-i name last,
    // since its first byte is above ASCII.
    const Case cases[] = {
        {"older single inbound", R"({"inbound":{"port":21082,"protocol":"socks"}})", fmt::format("{{{},{}}}", in, tail)},
        {"older inbound list", R"({"inboundDetour":[{"port":21086,"protocol":"dokodemo-door"}]})",
         fmt::format("{{{},{}}}", in, tail)},
        {"any letter case",
         R"({"Inbound":{"port":1},"INBOUNDDETOUR":[{"port":2}],"InBounds":[{"port":3}],"inbounddetour":[]})",
         fmt::format("{{{},{}}}", in, tail)},
        {"long s sorts after ours and would win", "{\"inbound\u017F\":[{\"port\":4}]}",
         fmt::format("{{{},{}}}", in, tail)},
        {"look-alikes the core does not read stay",
         "{\"inboundz\":1,\"inbound_detour\":2,\"\u0131nbound\":3,\"inbounds \":4}",
         fmt::format("{{\"inbound_detour\":2,{},\"inbounds \":4,\"inboundz\":1,{},\"\u0131nbound\":3}}", in, tail)},
        {"control and statistics servers lose only their listen address",
         R"({"api":{"tag":"api","listen":"0.0.0.0:8080","services":["HandlerService"]},)"
         "\"Metrics\":{\"tag\":\"m\",\"LISTEN\":\":1\",\"li\u017Ften\":\":2\"}}",
         fmt::format(R"({{"Metrics":{{"tag":"m"}},"api":{{"services":["HandlerService"],"tag":"api"}},{},{}}})", in,
                     tail)},
        {"listen elsewhere is not a listener of its own",
         R"({"dns":{"listen":"x"},"reverse":{"portals":[{"tag":"p","domain":"d"}]},"fakedns":[{"poolSize":9}]})",
         fmt::format(R"({{"dns":{{"listen":"x"}},"fakedns":[{{"poolSize":9}}],{},)"
                     R"({},"policy":{{"system":{{"statsOutboundDownlink":true,"statsOutboundUplink":true}}}},)"
                     R"("reverse":{{"portals":[{{"domain":"d","tag":"p"}}]}},{}}})",
                     in, kLog, kStats)},
    };
    for (const auto& c : cases) {
        const auto got = build_core_config(c.config, 10808, 10809);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.what;
        // Running the output through again must give the same text, so nothing dropped or added
        // comes back on a second pass.
        EXPECT_EQ(build_core_config(*got, 10808, 10809), got) << c.what << ": building again changes it";
    }
}

// A subscription must not choose where the core writes: a file becomes "none" for the record of
// visited sites and "" (the core's standard output, kept in xray.log) for its own messages.
TEST(BuildCoreConfig, KeepsTheCoreLogsOffTheDisk) {
    // A file name becomes "none" for access and "" for error. Values already "none" or "" pass
    // unchanged, as do members of other kinds and a log that is not an object.
    struct Case { const char* what; std::string log, want; };
    const Case cases[] = {
        {"no files named: byte for byte", R"({"access":"none","error":"","loglevel":"warning"})",
         R"({"access":"none","error":"","loglevel":"warning"})"},
        {"none for errors, console for access stay", R"({"access":"","error":"none"})",
         R"({"access":"","error":"none"})"},
        {"file paths", R"({"access":"/home/u/.bashrc","error":"C:\\Users\\u\\startup.bat","loglevel":"debug"})",
         R"({"access":"none","error":"","loglevel":"debug"})"},
        {"the core takes only exact none", R"({"access":"None","error":"NONE"})", R"({"access":"none","error":""})"},
        {"any letter case", "{\"Access\":\"a.log\",\"ERROR\":\"e.log\",\"acce\u017F\u017F\":\"b.log\"}",
         "{\"Access\":\"none\",\"ERROR\":\"\",\"acce\u017F\u017F\":\"none\"}"},
        {"other members and kinds stay", R"({"access":null,"error":7,"dnsLog":true,"path":"x.log"})",
         R"({"access":null,"dnsLog":true,"error":7,"path":"x.log"})"},
        {"a log that is not an object stays", R"("/tmp/x.log")", R"("/tmp/x.log")"},
    };
    for (const auto& c : cases) {
        // policy and stats are given, so only inbounds is added and the log case alone decides the
        // rest.
        const auto got = build_core_config(fmt::format(R"({{"log":{},"policy":1,"stats":1}})", c.log), 10808, 10809);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
        EXPECT_EQ(*got, fmt::format(R"({{{},"log":{},"policy":1,"stats":1}})", inbounds(10808, 10809), c.want))
            << c.what;
    }
    // A second log member the core would also read is kept off the disk too.
    const auto got = build_core_config(R"({"Log":{"access":"/tmp/a"},"log":{"loglevel":"info"}})", 10808, 10809);
    ASSERT_TRUE(got.has_value());
    // A substring check: the "Log" member must appear with its file path replaced by "none".
    EXPECT_NE(got->find(R"("Log":{"access":"none"})"), std::string::npos) << *got;
}

}  // namespace lv::engine
