// Transfers against a real server (cpp-httplib, which Debian ships compiled for the host only).
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include "tests/support/http_server.hpp"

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

}  // namespace
}  // namespace lv::net
