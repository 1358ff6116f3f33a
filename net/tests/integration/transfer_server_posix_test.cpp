// Transfers against a real server (cpp-httplib, which Debian ships compiled for the host only).
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/support/http_server.hpp"
#include "tests/support/no_threads.hpp"

namespace lv::net {
namespace {

TEST(Transfer, GetAndPostAgainstARealServer) {
    test::HttpServer server;
    server.http().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Seen-Accept", req.has_header("Accept") ? req.get_header_value("Accept") : "none");
        res.set_content("hi", "text/plain");
    });
    server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
    });
    server.start();

    TransferRequest get;
    get.url = url_of(server.url("/hello"));
    auto got = transfer(get);
    ASSERT_TRUE(got) << got.error().detail;
    EXPECT_EQ(got->head.status, 201);
    EXPECT_EQ(got->body, "hi");
    EXPECT_EQ(find_header(got->head.headers, "x-seen-accept"), "none");
    EXPECT_EQ(got->head.content_length, 2u);

    TransferRequest post;
    post.method = "POST";
    post.url = url_of(server.url("/echo"));
    post.body = "{\"a\":1}";
    auto posted = transfer(post);
    ASSERT_TRUE(posted) << posted.error().detail;
    EXPECT_EQ(posted->body, "{\"a\":1}|");
}

// A loop that cannot start its thread fails each exchange as a client that could not be set up,
// and starts it for a later one once a thread can be had.
// Not in the sanitizer build: its shadow memory needs an unbounded address space, and a test
// that is there only to be skipped would be counted as not run.
#if !defined(__SANITIZE_ADDRESS__)
TEST(TransferLoop, NoThreadToBeHadFailsTheExchangeNotTheProgram) {
    test::HttpServer server;
    server.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.start();
    { TransferLoop warm; }  // the client library's set-up is done before the bound
    enum Exit { kDone = 0, kCannotBound = 10, kNotRefused, kNotServed };
    const pid_t child = ::fork();
    if (child == 0) {
        if (!test::use_up_threads()) ::_exit(kCannotBound);
        TransferLoop loop;
        auto exchange = [&] {
            TransferRequest request;
            request.url = url_of(server.url("/ok"));
            std::promise<TransferResult> answered;
            auto future = answered.get_future();
            loop.start(request, [&](TransferResult result) { answered.set_value(std::move(result)); });
            if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) ::_exit(kNotServed);
            return future.get();
        };
        auto refused = exchange();
        if (refused || refused.error().kind != Failure::Kind::Setup) ::_exit(kNotRefused);
        if (!test::lift_thread_bound()) ::_exit(kCannotBound);
        auto served = exchange();
        ::_exit(served && served->body == "ok" ? kDone : kNotServed);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kDone);
}
#endif

}  // namespace
}  // namespace lv::net
