/*
 * Tests the subscription text path. It covers lenient base64 decoding and parse_subscription_text,
 * which reads a body as JSON or as base64 of JSON into server records. It also covers the
 * server-list answer written from those records, and OnceText computing one value for many
 * threads. The server helper makes a minimal JSON configuration with one vless outbound, so each
 * record's name, network and security come from its arguments.
 */
#include "src/main/subscription.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/json.hpp"
#include "tests/support/base64.hpp"
#include "tests/support/server_list.hpp"

namespace lv::app {
namespace {


std::string server(std::string_view name, std::string_view network = "tcp", std::string_view security = "none") {
    // Arguments are pasted into the JSON without escaping, so callers pass names free of quotes
    // and backslashes.
    return std::string(R"({"remarks":")") + std::string(name) +
           R"(","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":443}]},)"
           R"("streamSettings":{"network":")" + std::string(network) + R"(","security":")" + std::string(security) +
           R"("}}]})";
}

TEST(DecodeBase64Lenient, DecodesBothAlphabetsAndSkipsWhiteSpaceAndPadding) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> want;
    };
    // The lenient rules, case by case. '=' is skipped anywhere. Space, tab, LF, FF and CR are
    // skipped, but vertical tab is not. Both the + / and the - _ alphabets are accepted. A final
    // group of two characters gives one byte and three give two, while a lone character gives
    // nothing. Any other byte, NUL and bytes above 127 included, refuses the whole text.
    const Case cases[] = {
        {"plain", "aGVsbG8=", "hello"},
        {"no padding", "aGVsbG8", "hello"},
        {"padding in the middle", "aGV=sbG8", "hello"},
        {"many equals", "a=G=V=s=b=G=8===", "hello"},
        {"white space of every skipped kind", "aG\tVs\nbG\f8\r =", "hello"},
        {"URL-safe alphabet", "-_-_", std::string("\xfb\xff\xbf\xff\xbf", 3)},
        {"both alphabets mixed", "+/-_", std::string("\xfb\xff\xbf\xff\xbf", 3)},
        {"two characters: one byte", "QQ", "A"},
        {"three characters: two bytes", "QUI", "AB"},
        {"one character: nothing", "Q", ""},
        {"empty", "", ""},
        {"vertical tab refused", "aGVs\vbG8=", std::nullopt},
        {"dot refused", "aGVs.bG8=", std::nullopt},
        {"byte above 127 refused", "aGVs\xc3\xa9", std::nullopt},
        {"NUL refused", std::string("aGVs\0bG8", 8), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::base64_decode_lenient(c.text), c.want) << c.what;
}

TEST(DecodeBase64Lenient, LeftoverBitsAreDroppedUnchecked) {
    // "QR" carries bits beyond the first byte that a strict decoder would refuse.
    EXPECT_EQ(sys::base64_decode_lenient("QR"), "A");
}

TEST(ParseSubscriptionText, ReadsJsonOrBase64OfJson) {
    const std::string one = server("Один");
    std::string array = "[";
    array.append(server("A")).append(",").append(server("B")).append("]");
    std::string lines = test::base64_encode(array);
    std::string wrapped;
    // Wraps the base64 into 76-character lines, each ended by CRLF, so the decoder must skip the
    // line breaks.
    for (std::size_t i = 0; i < lines.size(); i += 76) wrapped += lines.substr(i, 76) + "\r\n";
    std::string urlsafe = test::base64_encode(array);
    for (char& c : urlsafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string unpadded = test::base64_encode(array);
    while (unpadded.back() == '=') unpadded.pop_back();
    // Whole groups of three bytes, so that two more characters decode to exactly one byte, a NUL.
    std::string whole_groups = array;
    while (whole_groups.size() % 3 != 0) whole_groups += ' ';
    // The array is padded with spaces to a multiple of three bytes, so its base64 has no '=' and
    // "AA" forms a group of its own. The assertion checks that premise before a case relies on it.
    const std::string trailing_nul = test::base64_encode(whole_groups) + "AA";
    ASSERT_EQ(sys::base64_decode_lenient(trailing_nul), whole_groups + std::string(1, '\0'));

    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> names;
    };
    const std::string encoded = test::base64_encode(array);
    // Splices a vertical tab after the eighth character, which the lenient decoder refuses.
    std::string with_vertical_tab = encoded.substr(0, 8);
    with_vertical_tab += '\v';
    with_vertical_tab += encoded.substr(8);
    // An empty name list means the body was refused or held no servers. A byte-order mark, a dot
    // or vertical tab in base64, invalid UTF-8, share links and any NUL after the JSON all give
    // nothing. Unicode spaces around JSON are trimmed.
    const Case cases[] = {
        {"one JSON object", one, {"Один"}},
        {"JSON array with white space around", " \n\t" + array + "\r\n ", {"A", "B"}},
        {"JSON with Unicode white space around", "\xe2\x80\x83" + array + "\xc2\xa0", {"A", "B"}},
        {"base64", test::base64_encode(array), {"A", "B"}},
        {"base64 in lines of 76 with CRLF", wrapped, {"A", "B"}},
        {"base64 without padding", unpadded, {"A", "B"}},
        {"URL-safe base64", urlsafe, {"A", "B"}},
        {"base64 of JSON with white space around", test::base64_encode("\n  " + one + "\n"), {"Один"}},
        {"empty", "", {}},
        {"only white space", " \r\n", {}},
        {"JSON without servers", R"({"remarks":"no outbounds"})", {}},
        {"JSON that does not parse", "{not json", {}},
        {"base64 of share links", test::base64_encode("vless://abc@127.0.0.1:443#x\n"), {}},
        {"base64 of invalid UTF-8", test::base64_encode("[\xff]"), {}},
        {"base64 with a dot", test::base64_encode(array) + ".", {}},
        {"base64 with a vertical tab inside", with_vertical_tab, {}},
        {"byte-order mark before JSON", "\xef\xbb\xbf" + array, {}},
        {"byte-order mark inside base64", test::base64_encode("\xef\xbb\xbf" + array), {}},
        {"base64 of JSON without servers", test::base64_encode("[]"), {}},
        {"JSON followed by NUL and more", array + std::string("\0{\"x\":1}", 8), {}},
        {"JSON followed by NUL", one + std::string(1, '\0'), {}},
        {"base64 whose two extra characters decode to a NUL", trailing_nul, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Only names are compared, which checks both which servers were read and their order.
        for (const auto& s : parse_subscription_text(c.body)) names.push_back(s.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(ServerListItems, IndexNameTransportInOrder) {
    std::string array = "[";
    array.append(server("tls-ws", "ws", "tls")).append(",").append(server("grpc", "grpc", "none"));
    array.append(",").append(server("empty", "tcp", "")).append(",").append(server("caps", "tcp", "None")).append("]");
    auto servers = parse_subscription_text(array);
    ASSERT_EQ(servers.size(), 4u);
    // Transport is security, then " · ", then network. Security is left out when it is "none" or
    // empty. "None" is kept, so the comparison with none is case-sensitive.
    EXPECT_EQ(test::server_list_items(servers).dump(),
              R"([{"index":0,"name":"tls-ws","transport":"tls · ws"},{"index":1,"name":"grpc","transport":"grpc"},)"
              R"({"index":2,"name":"empty","transport":"tcp"},{"index":3,"name":"caps","transport":"None · tcp"}])");
}

// The answer written straight from the records is the text of the items, for any names.
TEST(ServerListItems, WrittenAnswerIsTheItemsText) {
    // Builds records directly rather than through JSON parsing, so names can hold bytes that
    // parsing would never produce.
    auto record = [](std::string name, std::string network, std::string security) {
        engine::Server s;
        s.name = std::move(name);
        s.network = std::move(network);
        s.security = std::move(security);
        return s;
    };
    std::vector<engine::Server> many;
    // 1200 records make a long answer, with security alternating between tls and none.
    for (int i = 0; i < 1200; ++i) many.push_back(record("Сервер №" + std::to_string(i), "ws", i % 2 ? "tls" : "none"));
    const std::vector<engine::Server> lists[] = {
        {},
        {record("one", "tcp", "none")},
        {record(R"(q"b\s/)", "", ""), record("\x01\x1F\x7F\u2028 tab\t", "grpc", "None"),
         record("Нидерланды · 😀", "ws", "tls"), record("", "tcp", "reality")},
        // Names are valid UTF-8 when read from JSON; one built otherwise is written as write_json writes it.
        {record("a\xFF\xC0\x80" "b", "h2\xFE", "x\xE2\x82")},
        many,
    };
    for (const auto& servers : lists) {
        // write_server_list must equal write_json of the item objects byte for byte, escaping
        // included.
        const std::string expected = sys::write_json(test::server_list_items(servers));
        EXPECT_EQ(write_server_list(servers), expected) << expected.substr(0, 120);
    }
}

TEST(OnceText, ConcurrentFirstUsersShareOneComputation) {
    std::atomic<int> computed{0};
    // Eight threads race on the first get, and the yield widens the window in which a second
    // caller could start computing. A count of 1 with all eight agreeing shows that they all
    // shared the one result.
    OnceText once([&] {
        ++computed;
        std::this_thread::yield();
        return std::string("10.0.19045.0");
    });
    std::vector<std::thread> users;
    std::atomic<int> agreed{0};
    for (int i = 0; i < 8; ++i)
        users.emplace_back([&] {
            if (once.get() == "10.0.19045.0") ++agreed;
        });
    for (auto& t : users) t.join();
    EXPECT_EQ(computed.load(), 1);
    EXPECT_EQ(agreed.load(), 8);
}

}  // namespace
}  // namespace lv::app
