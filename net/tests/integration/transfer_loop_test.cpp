// The transfer loop with many exchanges in flight at once: each ends as its own server makes it end,
// however many others come and go beside it.
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/raw_server.hpp"

namespace lv::net {
namespace {

using namespace std::chrono_literals;

std::future<TransferResult> start(TransferLoop& loop, TransferRequest request) {
    auto answered = std::make_shared<std::promise<TransferResult>>();
    auto future = answered->get_future();
    loop.start(std::move(request), [answered](TransferResult result) { answered->set_value(std::move(result)); });
    return future;
}

constexpr std::string_view kDrip = "drip by drip, byte by byte, drip by drip, byte by byte";

// /ok answers at once, /close hangs up without a word, /stuck sends a head and part of the body and
// then nothing, /drip sends its body a byte every 100 ms, for longer than its stall limit.
void serve(test::RawConnection& c) {
    auto r = c.read_request();
    if (!r) return;
    if (r->target == "/ok") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    } else if (r->target == "/stuck") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        c.wait_for_stop();
    } else if (r->target == "/drip") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDrip.size()) + "\r\n\r\n");
        for (char byte : std::string(kDrip)) {
            std::this_thread::sleep_for(100ms);  // the peer's pace, not a wait for this side
            c.send(std::string(1, byte));
        }
    } else if (r->target == "/hang") {
        c.wait_for_stop();
    }
}

TEST(TransferLoop, ManyExchangesEachEndTheirOwnWay) {
    test::RawServer server(serve);
    TransferLoop loop;
    struct Case {
        const char* path;
        std::optional<std::chrono::milliseconds> stall;
        bool ok;
        Failure::Kind kind;  // when not ok
        bool timed_out;
    };
    const Case cases[] = {
        {"/ok", std::nullopt, true, {}, false},
        {"/close", std::nullopt, false, Failure::Kind::Send, false},
        // Long enough for its head to arrive first, even with all the others connecting beside it.
        {"/stuck", 3000ms, false, Failure::Kind::Body, true},
        // Bytes keep moving: the stall check comes round before each one and must let it live.
        // The limit leaves room for a slow scheduler (Wine on two busy cores, where 1.3 s was too
        // little); the whole body (5.4 s) still takes twice as long.
        {"/drip", 2500ms, true, {}, false},
    };
    constexpr int kEach = 15;  // all at once, within the test server's backlog of 64 connections
    std::vector<std::pair<const Case*, std::future<TransferResult>>> pending;
    for (int i = 0; i < kEach; ++i) {
        for (const auto& c : cases) {
            TransferRequest request;
            request.url = url_of(server.url(c.path));
            request.limits.stall = c.stall;
            pending.emplace_back(&c, start(loop, std::move(request)));
        }
    }
    for (auto& [c, future] : pending) {
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << c->path;
        auto result = future.get();
        if (c->ok) {
            ASSERT_TRUE(result) << c->path << ": " << result.error().detail;
            EXPECT_EQ(result->body, std::string(c->path) == "/ok" ? "ok" : std::string(kDrip));
        } else {
            ASSERT_FALSE(result) << c->path;
            EXPECT_EQ(result.error().kind, c->kind) << c->path << ": " << result.error().detail;
            EXPECT_EQ(result.error().timed_out, c->timed_out) << c->path;
        }
    }
}

TEST(TransferLoop, ACancelFlagIsSeenWhileTheExchangeWaits) {
    test::RawServer server(serve);
    TransferLoop loop;
    std::atomic<bool> cancel{false};
    TransferRequest waiting;
    waiting.url = url_of(server.url("/hang"));
    waiting.cancel = &cancel;
    auto cancelled = start(loop, waiting);
    ASSERT_TRUE(server.wait_for_requests(1));

    // Nothing moves on its socket; the flag is found when the loop next looks round, here for
    // another exchange, before that one is answered (curl's own next call comes much later).
    cancel = true;
    TransferRequest other;
    other.url = url_of(server.url("/ok"));
    auto answered = start(loop, other);
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    ASSERT_EQ(cancelled.wait_for(0s), std::future_status::ready);
    auto result = cancelled.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Failure::Kind::Cancelled);
}

// A failed exchange's share of the budget is given back before its failure is answered.
TEST(TransferLoop, AFailedExchangeGivesItsBudgetBackBeforeItAnswers) {
    test::RawServer server(serve);
    std::atomic<bool> cancel{false};
    auto budget = std::make_shared<ByteBudget>(100);
    TransferLoop loop;
    TransferRequest request;
    request.url = url_of(server.url("/stuck"));
    request.limits.budget = budget;
    request.cancel = &cancel;
    // Cancelled as its head arrives, right before the announced body's share is taken.
    request.on_head = [&cancel](const ResponseHead&) {
        cancel = true;
        return HeadAction::Read;
    };
    auto answered = std::make_shared<std::promise<std::pair<bool, std::uint64_t>>>();
    auto future = answered->get_future();
    loop.start(std::move(request), [answered, budget](TransferResult result) {
        answered->set_value({!result && result.error().kind == Failure::Kind::Cancelled, budget->in_use()});
    });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto [cancelled, held] = future.get();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(budget->peak(), 10u) << "the announced length was taken";
    EXPECT_EQ(held, 0u) << "still taken when the failure was answered";
}

}  // namespace
}  // namespace lv::net
