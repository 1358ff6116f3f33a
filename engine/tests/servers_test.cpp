/*
 * Pins down parse_servers, which turns subscription text into Server records; that text is a
 * single candidate object or a top-level array of them, and each candidate needs an outbounds
 * array. A record takes name, address, network, security and port from the first outbound whose
 * protocol is a proxy protocol, with the defaults tcp, none and 443. A candidate without a usable
 * name gets a fallback name numbered by its position. The vless and candidate helpers splice raw
 * JSON text, so a case can put any value in any slot. parse_servers_whole is held equal to
 * parse_servers on both valid and broken texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/servers.hpp"
#include "engine/src/sys/json.hpp"

namespace lv::engine {
namespace {

// A proxy outbound with one server entry; `extra` is spliced into the outbound object.
std::string vless(const std::string& address, const std::string& port = "443", const std::string& extra = "") {
    // The port goes in unquoted, so a caller can pass any JSON value, such as a quoted string or
    // null, to test ports of other kinds.
    return R"({"protocol":"vless","settings":{"vnext":[{"address":")" + address + R"(","port":)" + port +
           "}]}" + extra + "}";
}

// outbounds is spliced as raw text, so it may be an object, null or an array; extra must begin
// with a comma to add members after it.
std::string candidate(const std::string& outbounds, const std::string& extra = "") {
    return R"({"outbounds":)" + outbounds + extra + "}";
}

}  // namespace

TEST(ParseServers, PullsNameAddressTransportAndPortFromTheFirstProxyOutbound) {
    struct Case {
        const char* what;
        std::string text;
        Server want;  // config is checked separately
    };
    // The cases walk the lookup path: outbounds, then protocol, then settings.vnext or else
    // settings.servers, then the first entry's address and port, then streamSettings. They show
    // where each step falls back to a default instead of failing. The first candidate's fallback
    // name is "Сервер 1".
    const Case cases[] = {
        {"object named after its address", candidate("[" + vless("example.test", "8443") + "]"),
         {"example.test", "", "example.test", "tcp", "none", 8443}},
        {"remarks win over the address", candidate("[" + vless("a.test") + "]", R"(,"remarks":"Москва")"),
         {"Москва", "", "a.test", "tcp", "none", 443}},
        {"other protocol first, vless second",
         candidate(R"([{"protocol":"freedom","settings":{"vnext":[{"address":"x.test","port":1}]}},)" +
                   vless("b.test", "2") + "]"),
         {"b.test", "", "b.test", "tcp", "none", 2}},
        {"capitalised protocol does not count",
         candidate(R"([{"protocol":"VLESS","settings":{"vnext":[{"address":"x.test"}]}}])"),
         {"Сервер 1", "", "", "tcp", "none", 443}},
        {"non-objects and non-text protocols are passed over",
         candidate(R"([1,"vmess",{"protocol":7},{"tag":"x"},)" + vless("c.test") + "]"),
         {"c.test", "", "c.test", "tcp", "none", 443}},
        {"each proxy protocol counts",
         candidate(R"([{"protocol":"trojan","settings":{"servers":[{"address":"t.test","port":1}]}}])"),
         {"t.test", "", "t.test", "tcp", "none", 1}},
        {"shadowsocks",
         candidate(R"([{"protocol":"shadowsocks","settings":{"servers":[{"address":"s.test","port":2}]}}])"),
         {"s.test", "", "s.test", "tcp", "none", 2}},
        {"vmess", candidate(R"([{"protocol":"vmess","settings":{"vnext":[{"address":"m.test","port":3}]}}])"),
         {"m.test", "", "m.test", "tcp", "none", 3}},
        {"empty vnext passes on to servers",
         candidate(R"([{"protocol":"trojan","settings":{"vnext":[],"servers":[{"address":"s.test","port":9}]}}])"),
         {"s.test", "", "s.test", "tcp", "none", 9}},
        {"vnext not an array passes on to servers",
         candidate(R"([{"protocol":"trojan","settings":{"vnext":{},"servers":[{"address":"s.test"}]}}])"),
         {"s.test", "", "s.test", "tcp", "none", 443}},
        {"vnext's first entry a number: servers not consulted",
         candidate(R"([{"protocol":"vless","settings":{"vnext":[5],"servers":[{"address":"s.test","port":9}]}}])"),
         {"Сервер 1", "", "", "tcp", "none", 443}},
        {"only the first entry counts",
         candidate(R"([{"protocol":"vless","settings":{"vnext":[{"port":1},{"address":"late.test","port":2}]}}])"),
         {"Сервер 1", "", "", "tcp", "none", 1}},
        {"settings not an object",
         candidate(R"([{"protocol":"vless","settings":[{"vnext":[{"address":"x.test"}]}]}])"),
         {"Сервер 1", "", "", "tcp", "none", 443}},
        {"address not a text", candidate(R"([{"protocol":"vless","settings":{"vnext":[{"address":1,"port":5}]}}])"),
         {"Сервер 1", "", "", "tcp", "none", 5}},
        {"network without security",
         candidate("[" + vless("n.test", "443", R"(,"streamSettings":{"network":"ws"})") + "]"),
         {"n.test", "", "n.test", "ws", "none", 443}},
        {"network and security, empty texts taken as they are",
         candidate("[" + vless("n.test", "443", R"(,"streamSettings":{"network":"","security":""})") + "]"),
         {"n.test", "", "n.test", "", "", 443}},
        {"reality over grpc",
         candidate("[" + vless("n.test", "443", R"(,"streamSettings":{"network":"grpc","security":"reality"})") +
                   "]"),
         {"n.test", "", "n.test", "grpc", "reality", 443}},
        {"transport values of other kinds keep the defaults",
         candidate("[" + vless("n.test", "443", R"(,"streamSettings":{"network":1,"security":null})") + "]"),
         {"n.test", "", "n.test", "tcp", "none", 443}},
        {"streamSettings not an object",
         candidate("[" + vless("n.test", "443", R"(,"streamSettings":"ws")") + "]"),
         {"n.test", "", "n.test", "tcp", "none", 443}},
        {"empty outbounds", candidate("[]", R"(,"remarks":"R")"), {"R", "", "", "tcp", "none", 443}},
        {"only a direct outbound", candidate(R"([{"protocol":"freedom"}])"), {"Сервер 1", "", "", "tcp", "none", 443}},
        {"blank remarks fall back to the address",
         candidate("[" + vless("a.test") + "]", "," R"("remarks":" \t\u3000\u00a0")"),
         {"a.test", "", "a.test", "tcp", "none", 443}},
        {"remarks keep their own spaces", candidate("[" + vless("a.test") + "]", R"(,"remarks":"  Рига  ")"),
         {"  Рига  ", "", "a.test", "tcp", "none", 443}},
        {"remarks that are a number are ignored", candidate("[" + vless("a.test") + "]", R"(,"remarks":5)"),
         {"a.test", "", "a.test", "tcp", "none", 443}},
        {"last duplicate remarks kept", candidate("[]", R"(,"remarks":"first","remarks":"second")"),
         {"second", "", "", "tcp", "none", 443}},
    };
    for (const auto& c : cases) {
        const auto got = parse_servers(c.text);
        ASSERT_EQ(got.size(), 1u) << c.what;
        Server want = c.want;
        // Copying the parsed config into want leaves it out of this comparison; the config text
        // has a test of its own below.
        want.config = got[0].config;
        EXPECT_EQ(got[0], want) << c.what;
    }
}

// Only a JSON whole number from 0 up to the 64-bit maximum is taken, and it is reduced modulo
// 65536: 70000 - 65536 = 4464, and 18446744073709551615 reduces to 65535. Negative, fractional,
// exponent, quoted and other non-number ports fall back to 443, even 8443.0. -0 counts as 0.
TEST(ParseServers, TakesWholeNonNegativePortsModulo65536) {
    struct Case { const char* port; std::uint16_t want; };
    const Case cases[] = {
        {"8443", 8443}, {"0", 0}, {"-0", 0}, {"65535", 65535}, {"65536", 0}, {"70000", 4464},
        {"18446744073709551615", 65535},  // the largest 64-bit whole number
        {"-1", 443}, {"8443.5", 443}, {"8443.0", 443}, {"1e3", 443}, {"\"8443\"", 443},
        {"null", 443}, {"true", 443}, {"[8443]", 443},
        {"100000000000000000000000", 443},  // beyond 64 bits the reader keeps only an approximation
    };
    for (const auto& c : cases) {
        std::string array = "[";
        array += vless("p.test", c.port);
        array += ']';
        const auto got = parse_servers(candidate(array));
        ASSERT_EQ(got.size(), 1u) << c.port;
        EXPECT_EQ(got[0].port, c.want) << c.port;
    }
}

// The fallback name counts a candidate by its place among the object elements of the top-level
// array, starting from one. The object without outbounds at place 2 gives no record, yet it still
// pushes the last candidate to place 3.
TEST(ParseServers, PositionsCountEveryObjectOfTheTopLevelArray) {
    const std::string text = "[" + candidate("[" + vless("first.test") + "]") + R"(,{"remarks":"no outbounds"},)" +
                             candidate("[]") + "]";
    const auto got = parse_servers(text);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "first.test");
    EXPECT_EQ(got[1].name, "Сервер 3");

    // Elements that are not objects take no position.
    const auto after_number = parse_servers("[42,\"x\",null," + candidate("[]") + "]");
    ASSERT_EQ(after_number.size(), 1u);
    EXPECT_EQ(after_number[0].name, "Сервер 1");

    // outbounds that is not an array skips the candidate but still uses up its position.
    const auto skipped = parse_servers("[" + candidate("{}") + "," + candidate("null") + "," + candidate("[]") + "]");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].name, "Сервер 3");
}

// Equal names are neither merged nor renamed: each kept candidate gives one record, in input
// order.
TEST(ParseServers, KeepsEveryRecordInSubscriptionOrderEvenWithEqualNames) {
    const std::string same = candidate("[]", R"(,"remarks":"Twin")");
    const auto got = parse_servers("[" + same + "," + candidate("[" + vless("b.test") + "]") + "," + same + "]");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "Twin");
    EXPECT_EQ(got[1].name, "b.test");
    EXPECT_EQ(got[2].name, "Twin");
}

// No records come back, rather than an error, for any of these: text that is not one valid JSON
// document, nesting past the depth limit, a number out of range, invalid UTF-8 in a string, a
// leading byte order mark or comment, or no object with an outbounds array.
TEST(ParseServers, GivesTheEmptyListForAnythingElse) {
    // Two hundred brackets go past the reader's depth limit, both at the top level and inside a
    // member of an otherwise valid candidate.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string deep_inside = R"({"outbounds":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    const std::string inputs[] = {
        "", "   ", "not json", "{", R"({"outbounds":[]} trailing)", "{\"remarks\":\"x\"}", "[]", "\"text\"",
        "42", "null", "true", "[1,2,\"x\",null,[]]", "\xEF\xBB\xBF" R"({"outbounds":[]})", deep, deep_inside,
        R"({"outbounds":[],"port":1e999})", "{\"outbounds\":[],\"remarks\":\"\xFF\"}",
        R"([{"outbounds":{}}])", R"({"outbounds":{}})", R"({"outbounds":null})", "/*c*/{\"outbounds\":[]}",
    };
    for (const auto& text : inputs) EXPECT_TRUE(parse_servers(text).empty()) << text.substr(0, 60);
}

TEST(ParseServers, ConfigIsTheWholeCandidateRewrittenCompactAndSorted) {
    const std::string text = R"( { "remarks" : "A\u0042" , "outbounds" : [ { "protocol" : "vless", "z" : 1.50,
        "a" : { "y" : [ 3 , 1 ], "b" : true } } ], "outbounds2": null, "Custom": {"k": "v", "k": "w"} } )";
    const auto got = parse_servers(text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "AB");
    EXPECT_EQ(got[0].config,
              R"({"Custom":{"k":"w"},"outbounds":[{"a":{"b":true,"y":[3,1]},"protocol":"vless","z":1.5}],)"
              R"("outbounds2":null,"remarks":"AB"})");
    // Parsing again gives byte-identical records.
    EXPECT_EQ(parse_servers(text), got);
    // The written config reads back as the same single server.
    EXPECT_EQ(parse_servers(got[0].config), got);
}

// A config is kept at its own size: the list holds every config while it is current, and a text
// grown while it was written would keep up to twice its length.
TEST(ParseServers, ConfigsAreHeldAtTheirOwnSize) {
    std::string domains;
    // 120 domain entries push the config well past the 2000-byte floor checked below.
    for (int i = 0; i < 120; ++i) domains += (i ? "," : "") + std::string(R"("domain:site)") + std::to_string(i) + "\"";
    const std::string one = candidate("[" + vless("a.example") + "]", R"(,"routing":{"domain":[)" + domains + "]}");
    for (const auto& text : {one, "[" + one + "," + one + "]"}) {
        // Both readers are held to one bound: capacity at most size plus a sixteenth, so a
        // 2000-byte config may hold at most 2125 bytes.
        for (const auto& parse : {parse_servers, parse_servers_whole}) {
            const auto got = parse(text);
            ASSERT_FALSE(got.empty());
            for (const auto& s : got) {
                ASSERT_GT(s.config.size(), 2000u);
                EXPECT_LE(s.config.capacity(), s.config.size() + s.config.size() / 16) << s.config.size();
            }
        }
    }
}

// Records read element by element are the records of the whole document, on every kind of text.
TEST(ParseServers, ElementWiseReadingGivesTheWholeDocumentsRecords) {
    using namespace std::string_literals;
    // The remarks hold brackets, braces, quotes and backslashes, so reading element by element
    // must track string context to find where elements end.
    const std::string a = candidate("[" + vless("a.example") + "]", R"(,"remarks":"A ] [ \" \\ }")");
    const std::string b = candidate(R"([{"protocol":"freedom"},)" + vless("b.example", "70000") + "]");
    // With duplicate keys the last one counts: the later outbounds is an array, and the later
    // remarks gives the name.
    const std::string dup = R"({"remarks":"first","outbounds":{},"outbounds":[],"remarks":"last"})";
    std::string deep = "1";
    // deep holds kMaxJsonDepth - 2 arrays. Inside the top-level array and the candidate object it
    // sits exactly at kMaxJsonDepth, and past_limit's extra bracket goes one level beyond.
    for (std::size_t i = 0; i + 2 < sys::kMaxJsonDepth; ++i) deep = "[" + deep + "]";
    const std::string at_limit = candidate("[" + vless("deep.example") + "]", ",\"x\":" + deep);
    const std::string past_limit = candidate("[" + vless("deep.example") + "]", ",\"x\":[" + deep + "]");
    // The texts cover these shapes: non-objects and nested arrays between candidates, a second
    // document after the first, a trailing comma, a broken element, a NUL byte after the array, a
    // lone object, trailing junk, a byte order mark, invalid UTF-8 in a later element and
    // surrounding whitespace.
    const std::string texts[] = {
        "[" + a + "," + b + "]", "[1," + a + ",\"x\",[" + b + "]," + b + "]", "[" + dup + "," + a + "]",
        "[" + at_limit + "]", "[" + past_limit + "]", "[" + a + "]" + " [" + b + "]", "[" + a + "," + b + ",]",
        "[" + a + ",{\"outbounds\":[}," + b + "]", "[" + a + "," + b + "]\0junk"s, "[" + a + "]\0"s, a,
        a + " x", "\xEF\xBB\xBF[" + a + "]", "[" + a + ",\"\xFF\"]", " \n[" + a + "]\r\n",
    };
    for (const auto& text : texts)
        EXPECT_EQ(parse_servers(text), parse_servers_whole(text)) << text.substr(0, 80);
    // The equality above would also hold if both sides were empty, so two of the texts are checked
    // to give records.
    EXPECT_EQ(parse_servers("[" + a + "," + b + "]").size(), 2u);
    EXPECT_EQ(parse_servers("[" + at_limit + "]").size(), 1u);
}

// A NUL byte rejects the whole text wherever it sits, after the document or between elements, even
// when everything before it is a complete valid array.
TEST(ParseServers, NulByteAnywhereMeansNoServers) {
    using namespace std::string_literals;
    const std::string one = candidate("[" + vless("a.example") + "]");
    for (const auto& text : {"[" + one + "]\0"s, "[" + one + "]\0[1]"s, one + "\0"s, "[" + one + ",\0"s + one + "]"})
        EXPECT_TRUE(parse_servers(text).empty()) << text;
}

}  // namespace lv::engine
