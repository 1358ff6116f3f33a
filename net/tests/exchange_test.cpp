#include "net/exchange.hpp"

#include <gtest/gtest.h>

#include "net/tests/integration/url_of.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/tls_server.hpp"

namespace lv::net {
namespace {

int checks_asked = 0;
bool check_answer = false;
bool fake_check(CURL*, const std::string&) {
    ++checks_asked;
    return check_answer;
}

// curl's own revocation check is off (Schannel's fetches without a time bound); the exchange's own
// is asked once the connection is up, for https only, and its "revoked" ends the exchange as a
// failed send, whatever the TLS library.
TEST(Exchange, LeavesRevocationToItsOwnCheckOfHttpsServers) {
    EXPECT_TRUE(detail::kTlsOptions & CURLSSLOPT_NO_REVOKE);
    EXPECT_FALSE(detail::kTlsOptions & CURLSSLOPT_REVOKE_BEST_EFFORT);

    const auto& pki = test::shared_pki();
    test::TlsServer tls(pki.good);
    test::RawServer plain([](test::RawConnection& c) {
        if (c.read_request()) c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());

    struct Case {
        std::string url;
        bool answer;
        int asked;
        bool reached;
    };
    const std::string https = "https://localhost:" + std::to_string(tls.port()) + "/";
    const Case cases[] = {
        {https, false, 1, true},
        {https, true, 1, false},
        {plain.url("/"), true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.answer ? " revoked" : " not revoked"));
        detail::Exchange ex;
        ex.request.url = url_of(c.url);
        ex.where = c.url;
        ex.revocation_check = fake_check;
        checks_asked = 0;
        check_answer = c.answer;
        ASSERT_FALSE(detail::prepare(ex));
        auto result = detail::result_of(ex, curl_easy_perform(ex.handle.get()));
        EXPECT_EQ(checks_asked, c.asked);
        if (c.reached) {
            ASSERT_TRUE(result) << result.error().detail;
            EXPECT_EQ(result->body, "ok");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, Failure::Kind::Send);
            EXPECT_EQ(result.error().detail, "the server's certificate is revoked");
        }
    }
}

}  // namespace
}  // namespace lv::net
