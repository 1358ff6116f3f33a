// send_request against real servers on 127.0.0.1: a scripted raw server where the exact bytes matter,
// cpp-httplib for TLS, and the recording proxy.
#include "src/main/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "engine/src/sys/ascii.hpp"
#include "tests/support/gzip.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/recording_proxy.hpp"
#include "tests/support/run_async.hpp"

namespace lv::app {
namespace {

using test::RawRequest;

// Builds a whole HTTP/1.1 response as raw text: a status line with the fixed reason "X", a
// Content-Length counted in bytes, Connection: close, the caller's extra header lines (each must
// end in \r\n), a blank line, then the body. For example, answer(200, "fine") announces
// Content-Length: 4.
std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// A server whose answer to each request is route(request).
class Scripted {
public:
    // route_ is declared before server_, so it is built first; the server's handler captures this
    // and calls route_, so that order must hold. Each connection gets one read_request, and a
    // connection whose request cannot be read gets no reply at all.
    explicit Scripted(std::function<std::string(const RawRequest&)> route)
        : route_(std::move(route)), server_([this](test::RawConnection& c) {
              if (auto r = c.read_request()) c.send(route_(*r));
          }) {}
    std::string url(const std::string& path) const { return server_.url(path); }
    int port() const { return server_.port(); }
    // The requests the server recorded, in arrival order; the tests index them with at(n) to pick
    // the request of the n-th call.
    std::vector<RawRequest> requests() const { return server_.requests(); }

private:
    // Members are destroyed in reverse order, so server_ goes before the route it calls.
    std::function<std::string(const RawRequest&)> route_;
    test::RawServer server_;
};

// An empty net::Environment means no proxy variable applies, and the process's own variables are
// not read either; TheProcessEnvironmentIsTheDefault shows both sides.
SendOptions direct() {
    SendOptions options;
    options.env = net::Environment{};
    return options;
}

// Runs send_request to completion on test::run_async and hands back either the reply or the error
// text. With the defaults it is a bodiless GET with no caller headers and direct().
std::expected<HttpReply, std::string> send(const std::string& url, const std::string& method = "GET",
                                           std::map<std::string, std::string> headers = {},
                                           std::optional<std::string> body = std::nullopt,
                                           SendOptions options = direct()) {
    return test::run_async(send_request(Request{url, method, std::move(headers), std::move(body)}, options));
}

// Checks the bytes a plain call puts on the wire. The method is upper-cased and the fragment is
// left out of the target. The 7-byte JSON body gives Content-Length 7. The client adds only Accept
// and Accept-Encoding, never User-Agent, Expect or Cookie.
TEST(SendRequest, WhatGoesOnTheWire) {
    Scripted server([](const RawRequest&) { return answer(200, "fine"); });

    auto reply = send(server.url("/p?q=1#frag"), "post", {{"Content-Type", "application/json"}}, "{\"a\":1}");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "fine");

    auto r = server.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/p?q=1");
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.header("content-length"), "7");
    EXPECT_EQ(r.all("content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(r.all("accept"), std::vector<std::string>{"*/*"});
    EXPECT_EQ(r.all("accept-encoding"), std::vector<std::string>{"gzip"});
    EXPECT_FALSE(r.header("user-agent"));
    EXPECT_FALSE(r.header("expect"));
    EXPECT_FALSE(r.header("cookie"));

    // The request target is the URL's serialised path and query, as the parser wrote them.
    ASSERT_TRUE(send(server.url("/a b/[1]|x^/\xD0\xB9/./../c?k=\"v\" '")));
    // Dot segments are resolved before encoding. "." is dropped and ".." removes the non-ASCII
    // segment before it, so only /c remains after x^. Space, ^, the quote and the apostrophe are
    // percent-encoded, while [, ] and | pass unchanged.
    EXPECT_EQ(server.requests().at(1).target, "/a%20b/[1]|x%5E/c?k=%22v%22%20%27");
}

// The server keeps header names as sent, so they are lower-cased before sorting. A bodiless GET
// carries no Content-Length, leaving exactly accept, accept-encoding and host.
TEST(SendRequest, OnlyTheClientsOwnHeadersWhenNoneAreGiven) {
    Scripted server([](const RawRequest&) { return answer(200, ""); });
    ASSERT_TRUE(send(server.url("/")));
    auto r = server.requests().at(0);
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        names.push_back(sys::ascii_lower(name));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "accept-encoding", "host"}));
    EXPECT_FALSE(r.header("content-length"));
}

// std::map keys are case-sensitive, so "X-A" and "x-a" are two entries and both reach the server.
// Their order there is not fixed, hence the sort. The caller's Accept and Accept-Encoding take the
// place of the defaults instead of adding a second value.
TEST(SendRequest, CallersHeadersReplaceDefaultsAndCaseVariantsBothGo) {
    Scripted server([](const RawRequest&) { return answer(200, ""); });
    ASSERT_TRUE(send(server.url("/"), "GET",
                     {{"Accept", "text/plain"}, {"Accept-Encoding", "identity"}, {"X-A", "1"}, {"x-a", "2"},
                      {"User-Agent", "v2rayNG/1.10.7"}, {"x-empty", ""}, {"x-blank", " \t "}}));
    auto r = server.requests().at(0);
    EXPECT_EQ(r.all("accept"), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(r.all("accept-encoding"), std::vector<std::string>{"identity"});
    auto xa = r.all("x-a");
    std::sort(xa.begin(), xa.end());
    EXPECT_EQ(xa, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.header("user-agent"), "v2rayNG/1.10.7");
    EXPECT_EQ(r.header("x-empty"), "");
    EXPECT_EQ(r.header("x-blank"), "");  // blanks only: still sent, not taken for a removal
}

TEST(SendRequest, UserInformationBecomesBasicAuthorization) {
    Scripted server([](const RawRequest&) { return answer(200, ""); });
    std::string url = server.url("/secret");
    url.replace(url.find("127.0.0.1"), 0, "al%40ice:p%3Ass@");
    ASSERT_TRUE(send(url));
    auto r = server.requests().at(0);
    EXPECT_EQ(r.target, "/secret");
    EXPECT_EQ(r.header("authorization"), "Basic YWxAaWNlOnA6c3M=");  // al@ice:p:ss
    EXPECT_EQ(r.head.find("al%40ice"), std::string::npos);
}

// Methods are upper-cased, and the result must be an HTTP token. The two non-ASCII entries that
// pass upper-case to the plain ASCII values shown. Leading spaces, inner spaces, newlines,
// parentheses, the empty string and a non-ASCII upper case are all refused.
TEST(SendRequest, MethodsAreUpperCasedAndMustBeTokens) {
    Scripted server([](const RawRequest&) { return answer(200, ""); });
    struct Case {
        const char* method;
        const char* sent;  // nullptr: refused
    } cases[] = {
        {"get", "GET"}, {"Patch", "PATCH"}, {"x-custom!", "X-CUSTOM!"}, {"pa\xC3\x9F", "PASS"},
        {"\xEF\xAC\x81nd", "FIND"}, {" GET", nullptr}, {"", nullptr}, {"GE T", nullptr},
        {"G\xC3\xA9T", nullptr}, {"GET\n", nullptr}, {"(GET)", nullptr},
    };
    // Counts the accepted cases only, because refused ones send nothing; it indexes the server's
    // request list and must equal its size at the end.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        auto reply = send(server.url("/"), c.method);
        if (c.sent) {
            ASSERT_TRUE(reply) << c.method << ": " << reply.error();
            EXPECT_EQ(server.requests().at(sent++).method, c.sent);
        } else {
            ASSERT_FALSE(reply) << c.method;
            EXPECT_EQ(reply.error(), kUnknownMethod) << c.method;
            // The method is judged before the URL.
            EXPECT_EQ(send("not a url", c.method).error(), kUnknownMethod);
        }
    }
    EXPECT_EQ(server.requests().size(), sent);
}

// Other schemes, a missing scheme, a relative path, an empty host, mailto, ws and an unclosed IPv6
// bracket all come back as kNoConnection rather than an error of their own.
TEST(SendRequest, RefusedUrlsAndHeadersReadAsNoConnection) {
    Scripted server([](const RawRequest&) { return answer(200, ""); });
    std::string port = std::to_string(server.port());
    for (std::string url : {"ftp://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/", std::string("/relative"),
                            std::string("http://"), std::string("mailto:a@b"), "ws://127.0.0.1:" + port + "/",
                            std::string("http://[::1")}) {
        auto reply = send(url);
        ASSERT_FALSE(reply) << url;
        EXPECT_EQ(reply.error(), kNoConnection) << url;
    }
    for (std::map<std::string, std::string> headers :
         {std::map<std::string, std::string>{{"X-Bad", "a\nb"}}, {{"X-Bad", "a\rb"}}, {{"X-Bad", std::string("a\0b", 3)}},
          {{"Bad Name", "v"}}, {{"", "v"}}, {{"X-Ok", "fine"}, {"X:Bad", "v"}}}) {
        auto reply = send(server.url("/"), "GET", headers);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kNoConnection);
    }
    // Not one refused URL or header set reached the server.
    EXPECT_TRUE(server.requests().empty());
    // A tab inside a value is allowed.
    EXPECT_TRUE(send(server.url("/"), "GET", {{"X-Tab", "a\tb"}}));
}

// The body's framing and the connection belong to the transport. A page's own Content-Length: 0 or
// Transfer-Encoding: chunked made its body a second request on the same connection; every such header
// now fails the call, as any other header the request may not carry, and nothing is sent.
TEST(SendRequest, FramingHeadersFromTheCallerAreRefused) {
    // This handler keeps reading requests on the same connection, so any second request inside a
    // body would be recorded as a request of its own.
    test::RawServer server([](test::RawConnection& c) {
        while (auto r = c.read_request()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // A complete GET request used as the body, so a body split into a second request would show up
    // as /smuggled.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Each entry is one header the caller may not send; the name is matched without regard to
    // case, as the two Content-Length spellings show.
    const std::map<std::string, std::string> framing[] = {
        {{"Content-Length", "0"}},  {{"content-length", "0"}},  {{"Transfer-Encoding", "chunked"}},
        {{"Connection", "keep-alive"}}, {{"Upgrade", "websocket"}}, {{"TE", "trailers"}}, {{"Trailer", "X-T"}},
    };
    for (const auto& headers : framing) {
        auto reply = send(server.url("/"), "POST", headers, smuggled);
        ASSERT_FALSE(reply) << headers.begin()->first;
        EXPECT_EQ(reply.error(), kNoConnection) << headers.begin()->first;
    }
    EXPECT_TRUE(server.requests().empty());
    // Without them the body is one body, framed by the transport.
    auto plain = send(server.url("/"), "POST", {}, smuggled);
    ASSERT_TRUE(plain) << plain.error();
    // Waits for the server to record the request before counting, so the check sees one request
    // whose body is the whole text.
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/");
    EXPECT_EQ(seen[0].body, smuggled);
}

// Statuses 404, 500 and 204 are all returned as replies with their bodies, not as failures; 204
// gives an empty body.
TEST(SendRequest, AnyStatusIsAnAnswer) {
    Scripted server([](const RawRequest& r) {
        if (r.target == "/404") return answer(404, "{\"error\":\"no such thing\"}", "Content-Type: application/json\r\n");
        if (r.target == "/500") return answer(500, "oops");
        return answer(204, "");
    });
    auto missing = send(server.url("/404"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "{\"error\":\"no such thing\"}");
    EXPECT_EQ(send(server.url("/500"))->status, 500);
    auto empty = send(server.url("/204"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->body, "");
}

// Only a Content-Encoding of exactly "gzip" is decoded. "GZIP" and "br" bodies pass through raw.
// Two concatenated gzip members decode as one body, "one,two". An empty body labelled gzip gives
// an empty body. Any other target, /bytes included, gets the fallthrough answer.
TEST(SendRequest, BodiesAreDecodedOnlyForExactlyGzip) {
    std::string text = "{\"servers\":[\"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"]}";
    std::string packed = test::gzip(text);
    std::string two_members = test::gzip("one,") + test::gzip("two");
    Scripted server([&](const RawRequest& r) {
        if (r.target == "/gzip") return answer(200, packed, "Content-Encoding: gzip\r\n");
        if (r.target == "/members") return answer(200, two_members, "Content-Encoding: gzip\r\n");
        if (r.target == "/upper") return answer(200, "GZIP-RAW", "Content-Encoding: GZIP\r\n");
        if (r.target == "/br") return answer(200, "br-raw", "Content-Encoding: br\r\n");
        // A gzip member begins with a 10-byte fixed header, so this keeps a well-formed header and
        // damages the compressed data after it. /cut drops the last 6 bytes, inside the 8-byte
        // trailer.
        if (r.target == "/damaged") return answer(200, packed.substr(0, 10) + "garbage!", "Content-Encoding: gzip\r\n");
        if (r.target == "/cut") return answer(200, packed.substr(0, packed.size() - 6), "Content-Encoding: gzip\r\n");
        if (r.target == "/head") return answer(200, "", "Content-Encoding: gzip\r\n");
        return answer(200, "a\xFF" "b\xC3(c", "");
    });
    EXPECT_EQ(send(server.url("/gzip"))->body, text);
    EXPECT_EQ(send(server.url("/members"))->body, "one,two");
    EXPECT_EQ(send(server.url("/upper"))->body, "GZIP-RAW");
    EXPECT_EQ(send(server.url("/br"))->body, "br-raw");
    EXPECT_EQ(send(server.url("/head"))->body, "");
    // Damaged or cut-short gzip data is a body that cannot be read.
    EXPECT_EQ(send(server.url("/damaged")).error(), kNoConnection);
    EXPECT_EQ(send(server.url("/cut")).error(), kNoConnection);
    // Invalid UTF-8: one U+FFFD per invalid sequence.
    EXPECT_EQ(send(server.url("/bytes"))->body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c");
}

// With max_body at 1000, /announced fails on its Content-Length of 2000. /chunked fails on a
// single chunk of 0x7d0 = 2000 bytes. /bomb is under 1000 bytes on the wire but 200000 when
// decoded. Exactly 1000 bytes, raw or decoded, still passes, so the bound is inclusive.
TEST(SendRequest, BodiesAreBoundedAsReceivedAndAsDecoded) {
    SendOptions options = direct();
    options.max_body = 1000;
    const std::string bomb = test::gzip(std::string(200'000, 'z'));  // small on the wire, large decoded
    // Makes sure /bomb fails on its decoded size, not on the wire limit.
    ASSERT_LT(bomb.size(), 1000u);
    Scripted server([&](const RawRequest& r) -> std::string {
        if (r.target == "/announced") return answer(200, std::string(2000, 'a'));
        if (r.target == "/chunked")
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') + "\r\n0\r\n\r\n";
        if (r.target == "/bomb") return answer(200, bomb, "Content-Encoding: gzip\r\n");
        if (r.target == "/fits") return answer(200, test::gzip(std::string(1000, 'f')), "Content-Encoding: gzip\r\n");
        return answer(200, std::string(1000, 'e'));
    });
    for (const char* path : {"/announced", "/chunked", "/bomb"}) {
        auto reply = send(server.url(path), "GET", {}, std::nullopt, options);
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error(), kNoConnection) << path;
    }
    EXPECT_EQ(send(server.url("/exact"), "GET", {}, std::nullopt, options)->body, std::string(1000, 'e'));
    EXPECT_EQ(send(server.url("/fits"), "GET", {}, std::nullopt, options)->body, std::string(1000, 'f'));
}

// /short sends 9 of 100 announced bytes. /chunked-cut lacks the final zero-size chunk. /no-head
// sends nothing, /half-head stops inside a header. The fallthrough, reached by /bad-length,
// announces the length "12abc".
TEST(SendRequest, ABodyThatCannotBeReadToItsEndIsAFailure) {
    Scripted server([](const RawRequest& r) -> std::string {
        if (r.target == "/short") return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this";
        if (r.target == "/chunked-cut") return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
        if (r.target == "/no-head") return "";
        if (r.target == "/half-head") return "HTTP/1.1 200 OK\r\nContent-Le";
        return "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nbody";
    });
    for (const char* path : {"/short", "/chunked-cut", "/no-head", "/half-head", "/bad-length"}) {
        auto reply = send(server.url(path));
        // reply->status is read only when the assertion fails, which means a reply is there, so
        // the message never touches an error.
        ASSERT_FALSE(reply) << path << " gave status " << reply->status;
        EXPECT_EQ(reply.error(), kNoConnection) << path;
    }
    // Without a length the body ends where the connection does.
    Scripted close_delimited([](const RawRequest&) { return std::string("HTTP/1.1 200 OK\r\n\r\nall of it"); });
    EXPECT_EQ(send(close_delimited.url("/"))->body, "all of it");
}

// One server never answers; the other sends the head and 5 of 100 body bytes. Both handlers then
// block in wait_for_stop. The 300 ms total_limit must end each call long before the 5-second
// check.
TEST(SendRequest, TheTotalLimitCoversTheHeadAndTheBody) {
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.wait_for_stop();
    });
    test::RawServer slow_body([](test::RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart");
        c.wait_for_stop();
    });
    SendOptions options = direct();
    options.total_limit = std::chrono::milliseconds(300);
    // Each call is timed from before the send until the error, so the limit is shown to cover both
    // the wait for the head and the wait for the body.
    for (auto* server : {&silent, &slow_body}) {
        auto begun = std::chrono::steady_clock::now();
        auto reply = send(server->url("/"), "GET", {}, std::nullopt, options);
        auto took = std::chrono::steady_clock::now() - begun;
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kNoConnection);
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

TEST(SendRequest, RedirectsCountAgainstTheSameLimit) {
    // Each hop answers after a pause the server waits out; three hops of 150 ms exceed a 300 ms limit.
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lock(m);
        // Nothing notifies this local condition variable and the predicate is always false, so
        // wait_for just pauses the handler for 150 ms.
        cv.wait_for(lock, std::chrono::milliseconds(150), [] { return false; });
        // The target names the hops left: "/3" answers 302 to /2, then /1, then /0, which answers
        // 200. That makes four requests of 150 ms each.
        int n = std::stoi(r->target.substr(1));
        if (n == 0) c.send(answer(200, "end"));
        else c.send(answer(302, "", "Location: /" + std::to_string(n - 1) + "\r\n"));
    });
    SendOptions options = direct();
    options.total_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(send(server.url("/3"), "GET", {}, std::nullopt, options).error(), kNoConnection);
    options.total_limit = std::chrono::seconds(10);
    // With 10 seconds the same chain of about 600 ms completes.
    EXPECT_EQ(send(server.url("/3"), "GET", {}, std::nullopt, options)->body, "end");
}

TEST(SendRequest, TenRedirectsAreFollowedAndTheEleventhFails) {
    Scripted server([](const RawRequest& r) {
        // substr(3) strips "/r/", leaving the number of hops still to go.
        int n = std::stoi(r.target.substr(3));
        if (n == 0) return answer(200, "arrived");
        return answer(302, "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
    });
    auto ten = send(server.url("/r/10"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->body, "arrived");
    // Ten redirects mean eleven requests, /r/10 down to /r/0.
    EXPECT_EQ(server.requests().size(), 11u);

    auto eleven = send(server.url("/r/11"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), kNoConnection);
    // The chain from /r/11 asks /r/11 through /r/1, eleven requests, and fails rather than follow
    // the eleventh redirect to /r/0.
    EXPECT_EQ(server.requests().size(), 11u + 11u);  // the 11th target is never asked
}

// One row of the redirect table. name becomes the test's name; expect_method is the method of the
// follow-up request; body_kept says whether the body and its content headers go along.
struct RedirectCase {
    const char* name;
    const char* method;
    int status;
    const char* expect_method;
    bool body_kept;
};

class RedirectRule : public ::testing::TestWithParam<RedirectCase> {};

// Sends a 7-byte body with Content-Type, Content-Encoding and X-Keep, then inspects the follow-up
// request. X-Keep survives every redirect, while the content headers go only with the body.
TEST_P(RedirectRule, MethodAndBody) {
    const auto& c = GetParam();
    Scripted server([&](const RawRequest& r) {
        if (r.target == "/from")
            return answer(c.status, "", "Location: /to\r\n");
        return answer(200, "done");
    });
    auto reply = send(server.url("/from"), c.method,
                      {{"Content-Type", "text/plain"}, {"Content-Encoding", "identity"}, {"X-Keep", "1"}},
                      "payload");
    ASSERT_TRUE(reply) << reply.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& second = requests[1];
    EXPECT_EQ(second.target, "/to");
    EXPECT_EQ(second.method, c.expect_method);
    EXPECT_EQ(second.header("x-keep"), "1");
    if (c.body_kept) {
        EXPECT_EQ(second.body, "payload");
        EXPECT_EQ(second.header("content-type"), "text/plain");
        EXPECT_EQ(second.header("content-length"), "7");
    } else {
        EXPECT_EQ(second.body, "");
        EXPECT_FALSE(second.header("content-type"));
        EXPECT_FALSE(second.header("content-encoding"));
        EXPECT_FALSE(second.header("content-length"));
    }
}

// 301 and 302 turn POST into GET and drop the body, but keep PUT and DELETE with their bodies. 303
// turns every method here into GET, and 307 and 308 keep method and body. The last argument names
// each case, such as post301.
INSTANTIATE_TEST_SUITE_P(Table, RedirectRule, ::testing::Values(
    RedirectCase{"post301", "POST", 301, "GET", false},
    RedirectCase{"post302", "POST", 302, "GET", false},
    RedirectCase{"put301", "PUT", 301, "PUT", true},
    RedirectCase{"delete302", "DELETE", 302, "DELETE", true},
    RedirectCase{"post303", "POST", 303, "GET", false},
    RedirectCase{"put303", "PUT", 303, "GET", false},
    RedirectCase{"post307", "POST", 307, "POST", true},
    RedirectCase{"patch308", "PATCH", 308, "PATCH", true}),
    [](const auto& info) { return std::string(info.param.name); });

// HEAD stays HEAD on 303 instead of becoming GET. The final answer is written by hand with
// Content-Length: 0.
TEST(SendRequest, HeadStaysHeadOn303) {
    Scripted server([](const RawRequest& r) {
        return r.target == "/from" ? answer(303, "", "Location: /to\r\n")
                                   : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(send(server.url("/from"), "HEAD"));
    EXPECT_EQ(server.requests().at(1).method, "HEAD");
}

// other listens on a different port, so its redirect leaves the first server. On the same server
// the fragment of the Location is dropped. Referer becomes the redirecting URL without user
// information or fragment, replacing the caller's. Both Authorization values stay, as does the
// cookie. Across servers Authorization, Cookie, Cookie2 and WWW-Authenticate are all removed.
TEST(SendRequest, RedirectHeadersRefererAndCredentials) {
    Scripted other([](const RawRequest&) { return answer(200, "other"); });
    std::string other_url = other.url("/there");
    Scripted server([&](const RawRequest& r) {
        if (r.target == "/same?q") return answer(302, "", "Location: /here#x\r\n");
        if (r.target == "/cross") return answer(302, "", "Location: " + other_url + "\r\n");
        return answer(200, "here");
    });
    std::map<std::string, std::string> secrets = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"},
                                                  {"Cookie2", "x"}, {"WWW-Authenticate", "w"},
                                                  {"Referer", "http://mine/"}};
    std::string with_user = server.url("/same?q#frag");
    with_user.replace(with_user.find("127.0.0.1"), 0, "u:p@");

    ASSERT_TRUE(send(with_user, "GET", secrets));
    auto same = server.requests().at(1);
    EXPECT_EQ(same.target, "/here");
    EXPECT_EQ(same.all("referer"), std::vector<std::string>{server.url("/same?q")});
    EXPECT_EQ(same.all("authorization").size(), 2u);  // the URL's Basic and the caller's bearer stay
    EXPECT_EQ(same.header("cookie"), "c=1");

    ASSERT_TRUE(send(server.url("/cross"), "GET", secrets));
    auto cross = other.requests().at(0);
    EXPECT_FALSE(cross.header("authorization"));
    EXPECT_FALSE(cross.header("cookie"));
    EXPECT_FALSE(cross.header("cookie2"));
    EXPECT_FALSE(cross.header("www-authenticate"));
    EXPECT_EQ(cross.all("referer"), std::vector<std::string>{server.url("/cross")});
}

// A 3xx without a Location, or with one that cannot be parsed, is returned as the reply itself. So
// is 300 even with a Location. A Location with an unsupported scheme fails the whole call.
TEST(SendRequest, RedirectsWithoutAUsableLocation) {
    Scripted server([](const RawRequest& r) {
        if (r.target == "/none") return answer(302, "no location");
        if (r.target == "/bad") return answer(301, "bad location", "Location: http://[oops\r\n");
        if (r.target == "/ftp") return answer(302, "", "Location: ftp://127.0.0.1/file\r\n");
        if (r.target == "/300") return answer(300, "choices", "Location: /else\r\n");
        return answer(200, "else");
    });
    auto none = send(server.url("/none"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 302);
    EXPECT_EQ(none->body, "no location");
    auto bad = send(server.url("/bad"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 301);
    EXPECT_EQ(bad->body, "bad location");
    EXPECT_EQ(send(server.url("/300"))->status, 300);
    EXPECT_EQ(send(server.url("/ftp")).error(), kNoConnection);
}

// The three servers use a certificate for the right name, one for another name, and one from a
// root the test CA did not issue. Pointing SSL_CERT_FILE at the test CA makes only the first
// verify.
TEST(SendRequest, TlsTrustedOnlyWithTheRightNameAndRoot) {
    const auto& pki = test::shared_pki();
    test::HttpServer good(pki.good), wrong(pki.wrong_host), untrusted(pki.untrusted);
    for (auto* s : {&good, &wrong, &untrusted}) {
        s->http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
        s->start();
    }
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());
    auto ok = send(good.url("/"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "tls");
    EXPECT_EQ(send(wrong.url("/")).error(), kNoConnection);
    EXPECT_EQ(send(untrusted.url("/")).error(), kNoConnection);
}

// "/" redirects straight to http; "/twice" goes through "/" first, so a downgrade later in the
// chain is caught too. In both cases the plain server must see no request.
TEST(SendRequest, ARequestBegunOnHttpsNeverFollowsARedirectToHttp) {
    const auto& pki = test::shared_pki();
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());
    Scripted plain([](const RawRequest&) { return answer(200, "plain"); });
    const std::string target = plain.url("/p");
    test::HttpServer hop(pki.good);
    hop.http().Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    hop.http().Get("/twice", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/"); });
    hop.start();
    // The device headers of a subscription download would otherwise go out in the clear.
    for (const char* path : {"/", "/twice"}) {
        auto reply = send(hop.url(path), "GET", {{"x-hwid", "device-1"}});
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error(), kNoConnection) << path;
    }
    EXPECT_TRUE(plain.requests().empty());
    // Begun on http, the chain may still move between http hosts.
    Scripted first([&](const RawRequest&) { return answer(302, "", "Location: " + target + "\r\n"); });
    EXPECT_EQ(send(first.url("/"))->body, "plain");
}

TEST(SendRequest, ProxyFromTheGivenEnvironment) {
    const auto& pki = test::shared_pki();
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());
    test::RecordingProxy proxy;
    Scripted plain([](const RawRequest&) { return answer(200, "plain"); });
    test::HttpServer tls(pki.good);
    tls.http().Get("/t", [](const httplib::Request&, httplib::Response& res) { res.set_content("tunnel", "text/plain"); });
    tls.start();

    // Builds direct() options with the given environment in place of the empty one.
    auto with = [&](net::Environment e) {
        SendOptions o = direct();
        o.env = std::move(e);
        return o;
    };
    std::string proxy_with_user = proxy.url();
    proxy_with_user.replace(proxy_with_user.find("127.0.0.1"), 0, "pu:pp@");

    // http through HTTP_PROXY, in absolute form, with Basic proxy authorization.
    auto via = send(plain.url("/x"), "GET", {}, std::nullopt, with({{"HTTP_PROXY", proxy_with_user}}));
    ASSERT_TRUE(via) << via.error();
    EXPECT_EQ(via->body, "plain");
    ASSERT_EQ(proxy.entries().size(), 1u);
    // Through an HTTP proxy the request target is the full absolute URL, not just the path.
    EXPECT_EQ(proxy.entries()[0].target, plain.url("/x"));
    EXPECT_EQ(proxy.entries()[0].header("proxy-authorization"), "Basic cHU6cHA=");

    // https through HTTPS_PROXY as a CONNECT tunnel; ALL_PROXY serves when the scheme's own is unset.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
        auto tunnel = send(tls.url("/t"), "GET", {}, std::nullopt, with({{name, proxy.url()}}));
        ASSERT_TRUE(tunnel) << name << ": " << tunnel.error();
        EXPECT_EQ(tunnel->body, "tunnel");
        EXPECT_EQ(proxy.entries().back().method, "CONNECT") << name;
        EXPECT_EQ(proxy.entries().back().target, "127.0.0.1:" + std::to_string(tls.port()));
    }
    // The proxy's count so far; the direct cases below must not add to it.
    std::size_t seen = proxy.entries().size();

    // Direct: the wrong scheme's proxy only, NO_PROXY naming the host, REQUEST_METHOD set.
    EXPECT_TRUE(send(tls.url("/t"), "GET", {}, std::nullopt, with({{"HTTP_PROXY", proxy.url()}})));
    EXPECT_TRUE(send(plain.url("/x"), "GET", {}, std::nullopt,
                     with({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "example.test, 127.0.0.1"}})));
    EXPECT_TRUE(send(plain.url("/x"), "GET", {}, std::nullopt,
                     with({{"HTTP_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}})));
    EXPECT_EQ(proxy.entries().size(), seen);

    // A proxy that cannot be reached is no connection.
    auto dead = send(plain.url("/x"), "GET", {}, std::nullopt, with({{"HTTP_PROXY", "http://127.0.0.1:1"}}));
    EXPECT_EQ(dead.error(), kNoConnection);
}

// The other proxy variables are unset so that only HTTP_PROXY decides. A Request sent without
// options reads the process environment and goes through the proxy.
TEST(SendRequest, TheProcessEnvironmentIsTheDefault) {
    test::RecordingProxy proxy;
    Scripted plain([](const RawRequest&) { return answer(200, "plain"); });
    test::ScopedEnv env;
    for (const char* name : {"http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"})
        env.unset(name);
    env.set("HTTP_PROXY", proxy.url());
    ASSERT_TRUE(test::run_async(send_request(Request{plain.url("/x"), "GET", {}, std::nullopt})));
    EXPECT_EQ(proxy.entries().size(), 1u);
    // With an environment of its own, curl's reading of the process's variables stays off.
    ASSERT_TRUE(send(plain.url("/y")));
    EXPECT_EQ(proxy.entries().size(), 1u);
    EXPECT_EQ(plain.requests().back().target, "/y");
}

// A body within the bound can still make an answer many times its size: each control character is
// written as \u00XX, each invalid byte as U+FFFD. The answer is held to the same bound, measured
// before it is made, and fails with the text of a body too long.
TEST(HttpCommand, AnswersThatWouldSwellPastTheBoundFail) {
    std::string full(kMaxPageBody - (1 << 20), '\x01');  // 63 MiB: once a 396 MB answer
    Scripted server([&](const RawRequest& r) -> std::string {
        if (r.target == "/full") return answer(200, full);
        if (r.target == "/controls") return answer(200, std::string(300, '\x01'));
        if (r.target == "/invalid") return answer(200, std::string(400, '\xFF'));
        if (r.target == "/quotes") return answer(200, std::string(600, '"'));
        return answer(200, std::string(900, 'a'));
    });
    // Runs http_command with only url and method set and waits for its answer or error.
    auto command = [&](const std::string& path, SendOptions options) {
        return test::run_async(http_command(sys::Json{{"url", server.url(path)}, {"method", "GET"}}, options));
    };
    SendOptions small = direct();
    small.max_body = 1000;
    // Against the 1000 bound: 300 control bytes become 1800 characters, 400 invalid bytes become
    // 1200 bytes of U+FFFD, and 600 quotes become 1200 characters as \". Each fails as
    // kNoConnection and is not a read failure.
    for (const char* path : {"/controls", "/invalid", "/quotes"}) {
        auto swollen = command(path, small);
        ASSERT_FALSE(swollen) << path;
        EXPECT_FALSE(swollen.error().read_failed);
        EXPECT_EQ(swollen.error().text, kNoConnection) << path;
    }
    auto fits = command("/plain", small);
    ASSERT_TRUE(fits);
    // answer_size predicts the answer's length before it is built, and the prediction matches the
    // real answer exactly.
    EXPECT_EQ(fits->size(), answer_size(200, std::string(900, 'a')));
    EXPECT_LE(fits->size(), 1000u);

    auto budget = std::make_shared<net::ByteBudget>(kPageAnswerBudget);
    SendOptions page = direct();
    page.budget = budget;
    auto huge = command("/full", page);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text, kNoConnection);
    // Only the body was ever held: the answer was refused before it was made.
    EXPECT_LE(budget->peak(), full.size());
    // The budget is back to zero once the call ends, so a refused answer releases what its body
    // held.
    EXPECT_EQ(budget->in_use(), 0u);
}

// The answers in flight share one budget: while one call holds its body, another that would pass it
// fails as a body too long, and once the first has answered the same call goes through.
TEST(HttpCommand, AnswersInFlightShareOneBudget) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // /held announces 900 bytes, sends 800 and then waits for release before the last 100, so its
    // reservation stays taken while the other call runs.
    test::RawServer server([&](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/held") {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 900\r\nConnection: close\r\n\r\n" + std::string(800, 'h'));
            std::unique_lock hold(mutex);
            changed.wait(hold, [&] { return release; });
            c.send(std::string(100, 'h'));
            return;
        }
        c.send(answer(200, std::string(900, 'o')));
    });
    // A 3000-byte budget shared by both calls; each body is at most 1000 bytes.
    auto budget = std::make_shared<net::ByteBudget>(3000);
    SendOptions options = direct();
    options.max_body = 1000;
    options.budget = budget;
    auto command = [&](const std::string& path) {
        return http_command(sys::Json{{"url", server.url(path)}, {"method", "GET"}}, options);
    };
    // std::launch::async puts the held call on its own thread, leaving this one free to watch the
    // budget and make the second call.
    auto held = std::async(std::launch::async, [&] { return test::run_async(command("/held")); });
    // The held call takes its announced 900 bytes when its head arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (budget->in_use() < 900 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The loop yields until the head has been read and its 900 bytes reserved, giving up after 10
    // seconds; exactly 900 must be in use.
    ASSERT_EQ(budget->in_use(), 900u);
    // The other needs 900 more and twice its answer beside them.
    const auto refused = test::run_async(command("/other"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, kNoConnection);
    {
        // release is set under the same mutex the handler waits on, so the handler's predicate
        // cannot miss it; notify_all then wakes it.
        std::lock_guard hold(mutex);
        release = true;
    }
    changed.notify_all();
    const auto first = held.get();
    ASSERT_TRUE(first) << first.error().text;
    // After the held answer, all its bytes are returned, so the same /other call that was refused
    // now fits.
    EXPECT_EQ(budget->in_use(), 0u);
    EXPECT_TRUE(test::run_async(command("/other")));
    EXPECT_LE(budget->peak(), budget->total());
}

// The answer is JSON with status before body. The body stays a string with its quotes escaped, not
// parsed JSON, so its own key order is kept.
TEST(HttpCommand, AnswersTheReplyWithStatusFirst) {
    Scripted server([](const RawRequest&) { return answer(418, "{\"z\":1,\"a\":2}"); });
    auto answer_text = test::run_async(http_command(sys::Json{{"url", server.url("/")}, {"method", "GET"}}, direct()));
    ASSERT_TRUE(answer_text);
    EXPECT_EQ(*answer_text, "{\"status\":418,\"body\":\"{\\\"z\\\":1,\\\"a\\\":2}\"}");

    // A URL that is read but cannot be used gives read_failed false with kNoConnection.
    auto failed = test::run_async(http_command(sys::Json{{"url", "ftp://x/"}, {"method", "GET"}}, direct()));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().read_failed);
    EXPECT_EQ(failed.error().text, kNoConnection);

    // A request without url fails while being read: read_failed is true, and the text names the
    // missing field.
    auto unread = test::run_async(http_command(sys::Json{{"method", "GET"}}, direct()));
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().read_failed);
    EXPECT_EQ(unread.error().text, "missing field `url`");
}

}  // namespace
}  // namespace lv::app
