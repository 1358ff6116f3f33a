// Transfers against the raw server: answers no real server gives.
#include "net/redirects.hpp"
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "tests/support/raw_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace lv::net {
namespace {

// Builds a whole response whose Content-Length matches the body and which carries Connection:
// close, so the client knows where the body ends. Any extra headers must each end in \r\n, because
// they go before the blank line. For example, answer(302, "", "Location: /1\r\n") gives a 302 with
// Content-Length 0 followed by that Location line.
std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// The cap is 1000 bytes, and each path reaches it in a different way. /big only announces its
// length, /chunked goes past the cap while it is being read, and /exact sends exactly the cap.
TEST(Transfer, AnnouncedLengthAboveTheCapIsRefusedBeforeTheBody) {
    std::atomic<int> chunks{0};
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/big") {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n");
            // Ending this by waiting for the body would hang, so the test finishes only if the
            // head's Content-Length alone causes the refusal.
            c.wait_for_stop();  // never sends the body: only the announcement can end this
        } else if (r->target == "/chunked") {
            std::string chunk(1000, 'x');
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // 3e8 is the hex chunk size for 1000 bytes, so five chunks make 5000 bytes with no
            // length announced beforehand.
            for (int i = 0; i < 5; ++i) c.send("3e8\r\n" + chunk + "\r\n");
            c.send("0\r\n\r\n");
        } else {
            c.send(answer(200, std::string(1000, 'y')));
        }
    });
    TransferRequest request;
    request.limits.max_body = 1000;
    request.on_chunk = [&](std::string_view, std::optional<std::uint64_t>) { ++chunks; };

    request.url = url_of(server.url("/big"));
    auto big = transfer(request);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Failure::Kind::TooLarge);
    ASSERT_TRUE(big.error().head);
    EXPECT_EQ(big.error().head->content_length, 2000000u);
    // No chunk reached on_chunk, which shows the refusal came before any body byte was handed
    // over.
    EXPECT_EQ(chunks, 0);

    request.url = url_of(server.url("/chunked"));
    auto chunked = transfer(request);
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error().kind, Failure::Kind::TooLarge);

    request.url = url_of(server.url("/exact"));
    // /exact falls to the else branch and sends 1000 bytes, equal to max_body, which shows the
    // bound lets a body of exactly the cap through.
    EXPECT_TRUE(transfer(request));
}

// HEAD, 204 and 304 carry no body, so their Content-Length (a HEAD's is the GET's length) is no
// announcement of one and the bound does not apply.
TEST(Transfer, AnswersWithoutABodyAreNotBoundByTheirLength) {
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        // The path picks the status, and every answer announces 2,000,000 bytes, far above the cap
        // of 1000 set below.
        const std::string status = r->target == "/204" ? "204 No Content" : r->target == "/304" ? "304 Not Modified" : "200 OK";
        c.send("HTTP/1.1 " + status + "\r\nContent-Length: 2000000\r\n\r\n");
        // Only a GET answered with 200 is left waiting for a body that never comes. Every other
        // answer ends after its head.
        if (r->method != "HEAD" && status == "200 OK") c.wait_for_stop();
    });
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // Each case must succeed with its announced length still reported and an empty body, since
    // none of these answers carries a body.
    for (const Case& c : {Case{"HEAD", "/", 200}, Case{"GET", "/204", 204}, Case{"GET", "/304", 304},
                          Case{"HEAD", "/204", 204}}) {
        TransferRequest request;
        request.method = c.method;
        request.url = url_of(server.url(c.path));
        request.limits.max_body = 1000;
        auto answer = transfer(request);
        ASSERT_TRUE(answer) << c.method << " " << c.path << ": " << answer.error().detail;
        EXPECT_EQ(answer->head.status, c.status);
        EXPECT_EQ(answer->head.content_length, 2000000u);
        EXPECT_EQ(answer->body, "");
    }
    // A GET's announcement is still refused before its body.
    TransferRequest get;
    get.url = url_of(server.url("/"));
    get.limits.max_body = 1000;
    // This takes the waiting branch, so it can end only by refusing the announced 2,000,000 bytes.
    auto refused = transfer(get);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Failure::Kind::TooLarge);
}

// The exchanges share one multi handle, and with it curl's name cache: an address looked up for one
// call must not answer the next. The first call's name is pinned to 127.0.0.2, where nothing listens;
// the second, without the pin, must look "localhost" up afresh and reach the server on 127.0.0.1.
TEST(Transfer, NoNameLookUpOutlivesItsExchange) {
    test::RawServer server([](test::RawConnection& c) {
        if (c.read_request()) c.send(answer(200, "fresh look-up"));
    });
    const std::string port = std::to_string(server.port());
    TransferRequest pinned;
    pinned.url = url_of("http://localhost:" + port + "/");
    pinned.pinned_addresses = {"+localhost:" + port + ":127.0.0.2"};
    (void)transfer(pinned);  // fails while the pin holds; with no cache, the pin itself never lasts

    TransferRequest plain;
    plain.url = url_of("http://localhost:" + port + "/");
    // Succeeds only if the mapping and any address from the first call are gone, so that localhost
    // resolves afresh.
    auto reached = transfer(plain);
    ASSERT_TRUE(reached) << reached.error().detail;
    EXPECT_EQ(reached->body, "fresh look-up");
}

// Budgets: a collected body takes its bytes as they arrive (its announced length first) and gives
// them back with the response; a body the budget cannot hold fails as too large.
TEST(Transfer, CollectedBodiesTakeFromTheirBudget) {
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/chunked") {
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < 3; ++i) c.send("3e8\r\n" + std::string(1000, 'c') + "\r\n");
            c.send("0\r\n\r\n");
        } else {
            c.send(answer(200, std::string(r->target == "/big" ? 3000 : 1000, 'b')));
        }
    });
    // The budget is 2500 bytes. Each /small body of 1000 bytes is held for as long as its response
    // object lives.
    auto budget = std::make_shared<ByteBudget>(2500);
    TransferRequest request;
    request.limits.budget = budget;
    request.url = url_of(server.url("/small"));
    auto first = transfer(request);
    ASSERT_TRUE(first);
    EXPECT_EQ(budget->in_use(), 1000u) << "held while the response is";
    auto second = transfer(request);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget->in_use(), 2000u);
    auto third = transfer(request);
    // After two bodies, 500 bytes are left, and the third announces 1000.
    ASSERT_FALSE(third) << "announced beyond what is left";
    EXPECT_EQ(third.error().kind, Failure::Kind::TooLarge);
    // Replacing the successful results destroys their bodies, which gives the 2000 held bytes
    // back.
    first = std::unexpected(Failure{});
    second = std::unexpected(Failure{});
    EXPECT_EQ(budget->in_use(), 0u);

    // /big announces 3000, more than the whole budget. /chunked announces nothing and sends 3 ×
    // 1000, so it is refused as its bytes are taken. After both refusals nothing may still be
    // held.
    for (const char* path : {"/big", "/chunked"}) {
        request.url = url_of(server.url(path));
        auto refused = transfer(request);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().kind, Failure::Kind::TooLarge) << path;
        EXPECT_EQ(budget->in_use(), 0u) << path;
    }
    // The peak staying within the total shows that no take pushed the budget past its limit, not
    // even the one that failed.
    EXPECT_LE(budget->peak(), budget->total());
}

// The roots named by SSL_CERT_FILE concern TLS only: a plain HTTP transfer goes ahead with them set,
// also where the TLS back end has no CA folders to switch off (Schannel).
TEST(Transfer, NamedRootsLeavePlainHttpAlone) {
    test::RawServer server([](test::RawConnection& c) {
        if (c.read_request()) c.send(answer(200, "plain"));
    });
    test::ScopedEnv env;
    // Points SSL_CERT_FILE at a file in the source tree that holds no certificates, so a plain
    // HTTP transfer can only succeed if it never reads that file.
    env.set("SSL_CERT_FILE", (std::filesystem::path(LV_SOURCE_DIR) / "README.md").string());
    TransferRequest request;
    request.url = url_of(server.url("/"));
    auto plain = transfer(request);
    ASSERT_TRUE(plain) << plain.error().detail;
    EXPECT_EQ(plain->body, "plain");
}

TEST(Transfer, ChunksCarryTheAnnouncedLength) {
    // The /plain payload is sent with a Content-Length, so every chunk can report that total.
    std::string payload(300000, 'p');
    test::RawServer server([&](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/plain") {
            c.send(answer(200, payload));
        } else {
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        }
    });
    std::string collected;
    std::vector<std::optional<std::uint64_t>> announced;
    TransferRequest request;
    request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        collected += chunk;
        announced.push_back(total);
    };
    request.url = url_of(server.url("/plain"));
    auto plain = transfer(request);
    ASSERT_TRUE(plain);
    EXPECT_EQ(collected, payload);
    // With on_chunk set, the bytes go only to the callback and the body stays empty.
    EXPECT_TRUE(plain->body.empty());
    ASSERT_FALSE(announced.empty());
    for (auto a : announced) EXPECT_EQ(a, payload.size());

    collected.clear();
    announced.clear();
    request.url = url_of(server.url("/chunked"));
    ASSERT_TRUE(transfer(request));
    EXPECT_EQ(collected, "hello world");
    // A chunked answer announces no length, so every chunk reports nullopt.
    for (auto a : announced) EXPECT_EQ(a, std::nullopt);
}

TEST(Transfer, SkippingTheBodyEndsAtTheHead) {
    test::RawServer server([](test::RawConnection& c) {
        if (!c.read_request()) return;
        // The head announces 50 bytes, only 7 follow, and then the server waits. Reading the body
        // would therefore never end on its own.
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\npartial");
        c.wait_for_stop();
    });
    TransferRequest request;
    request.url = url_of(server.url("/"));
    int chunks = 0;
    request.on_chunk = [&](std::string_view, std::optional<std::uint64_t>) { ++chunks; };
    // Returning Skip for the 404 must end the exchange at its head, without waiting for the
    // missing 43 bytes.
    request.on_head = [](const ResponseHead& head) { return head.status == 200 ? HeadAction::Read : HeadAction::Skip; };
    auto response = transfer(request);
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->head.status, 404);
    EXPECT_FALSE(response->body_read);
    EXPECT_EQ(chunks, 0);
}

TEST(Transfer, StallLimitAndCancel) {
    test::RawServer server([](test::RawConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nfirst");
        c.wait_for_stop();
    });
    TransferRequest request;
    request.url = url_of(server.url("/"));
    // The server sends 5 of its 50 bytes and then nothing, so after 300 ms without progress the
    // exchange fails as a body time-out.
    request.limits.stall = std::chrono::milliseconds(300);
    auto stalled = transfer(request);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, Failure::Kind::Body);
    EXPECT_TRUE(stalled.error().timed_out);

    std::atomic<bool> cancel{false};
    TransferRequest cancelled;
    cancelled.url = request.url;
    cancelled.cancel = &cancel;
    // Setting the flag inside the first chunk's callback must end the exchange as cancelled, even
    // though no stall limit is set and no further bytes arrive.
    cancelled.on_chunk = [&](std::string_view, std::optional<std::uint64_t>) { cancel = true; };
    auto result = transfer(cancelled);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Failure::Kind::Cancelled);
}

TEST(Transfer, FailureKindsAndUrls) {
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        if (r->target == "/cut") c.send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
        else if (r->target == "/rubbish") c.send("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc");
    });
    TransferRequest request;
    std::string with_user = server.url("/cut#f");
    // A replacement of length 0 inserts the user info in front of the host. The reported URL below
    // must drop both it and the #f fragment.
    with_user.replace(with_user.find("127.0.0.1"), 0, "u:secret@");
    request.url = url_of(with_user);
    auto cut = transfer(request);
    ASSERT_FALSE(cut);
    // The head announces 9 bytes, but only 3 arrive before the handler returns. That is a cut-off
    // body, not a time-out.
    EXPECT_EQ(cut.error().kind, Failure::Kind::Body);
    EXPECT_FALSE(cut.error().timed_out);
    EXPECT_EQ(cut.error().url, server.url("/cut"));

    // curl refuses a Content-Length that is not a number while it reads the head.
    request.url = url_of(server.url("/rubbish"));
    EXPECT_EQ(transfer(request).error().kind, Failure::Kind::Send);

    request.url = url_of(server.url("/closed"));
    // /closed matches no branch, so the server answers nothing and the failure comes while
    // sending.
    EXPECT_EQ(transfer(request).error().kind, Failure::Kind::Send);
    request.url = url_of("ftp://127.0.0.1/");
    // An ftp scheme, a header value containing a line break and a method containing a space are
    // each refused as invalid.
    EXPECT_EQ(transfer(request).error().kind, Failure::Kind::Invalid);
    request.url = url_of(server.url("/"));
    request.headers = {{"X", "a\nb"}};
    EXPECT_EQ(transfer(request).error().kind, Failure::Kind::Invalid);
    request.headers = {};
    request.method = "BAD METHOD";
    EXPECT_EQ(transfer(request).error().kind, Failure::Kind::Invalid);
}

TEST(Fetch, RulesCanBeSwitchedOff) {
    test::RawServer server([](test::RawConnection& c) {
        auto r = c.read_request();
        if (!r) return;
        // The number after the slash counts the redirects that are left, so "/2" leads to /1 and
        // then to /0, where "end" is answered.
        int n = std::stoi(r->target.substr(1));
        if (n == 0) c.send(answer(200, "end"));
        else c.send(answer(302, "", "Location: /" + std::to_string(n - 1) + "\r\n"));
    });
    FetchRequest request;
    request.method = "POST";
    request.body = "b";
    request.url = url_of(server.url("/2"));
    // With method rewriting and Referer switched off, the 302s must keep the POST and its body,
    // and send no Referer header.
    request.redirects.rewrite_method = false;
    request.redirects.referer = false;
    auto kept = fetch(request);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->url.href(), server.url("/0"));
    // The last request the server received is the one for /0.
    auto last = server.requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, "b");
    EXPECT_FALSE(last.header("referer"));

    // One redirect is allowed but the chain needs two, so the fetch stops at the second, which
    // points to /0.
    request.redirects.max = 1;
    auto too_many = fetch(request);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, Failure::Kind::Redirects);
    EXPECT_EQ(too_many.error().url, server.url("/0"));  // the target that was not followed
}

}  // namespace
}  // namespace lv::net
