#include "net/transfer.hpp"

#include <gtest/gtest.h>

#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/recording_proxy.hpp"

namespace lv::net {
namespace {

Url url_of(const std::string& text) {
    auto url = parse_url(text);
    if (!url) throw std::runtime_error(url.error());
    return *url;
}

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

TEST(Transfer, TrustsOnlyWhatSslCertFileNames) {
    const auto& pki = test::shared_pki();
    test::HttpServer good(pki.good), wrong(pki.wrong_host), untrusted(pki.untrusted);
    for (auto* s : {&good, &wrong, &untrusted}) {
        s->http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        s->start();
    }
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());

    TransferRequest request;
    request.url = url_of(good.url("/"));
    auto ok = transfer(request);
    ASSERT_TRUE(ok) << ok.error().detail;
    EXPECT_EQ(ok->body, "ok");
    request.url = url_of("https://localhost:" + std::to_string(good.port()) + "/");
    EXPECT_TRUE(transfer(request));

    for (auto* s : {&wrong, &untrusted}) {
        request.url = url_of(s->url("/"));
        auto refused = transfer(request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Failure::Kind::Send) << refused.error().detail;
    }
}

}  // namespace
}  // namespace lv::net
