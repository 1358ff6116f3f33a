// HTTPS against servers of the test PKI: Schannel in the Windows build (under Wine), OpenSSL elsewhere.
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include "tests/support/pki.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/tls_server.hpp"

namespace lv::net {
namespace {

#ifdef _WIN32
constexpr bool kSchannel = true;
#else
constexpr bool kSchannel = false;
#endif

// Only the roots SSL_CERT_FILE names are trusted.
TEST(Transfer, TrustsOnlyWhatSslCertFileNames) {
    const auto& pki = test::shared_pki();
    test::TlsServer good(pki.good), wrong(pki.wrong_host), untrusted(pki.untrusted);
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", pki.ca_cert.string());

    TransferRequest request;
    request.url = url_of(good.url("/"));
    auto ok = transfer(request);
    if constexpr (kSchannel) {
        // curl's own name check for Schannel (7.88) matches DNS names only, not the leaf's IP address
        // entry: "CertGetNameString() failed to match connection hostname (127.0.0.1)".
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().kind, Failure::Kind::Send) << ok.error().detail;
    } else {
        ASSERT_TRUE(ok) << ok.error().detail;
        EXPECT_EQ(ok->body, "ok");
    }
    request.url = url_of("https://localhost:" + std::to_string(good.port()) + "/");
    auto by_name = transfer(request);
    ASSERT_TRUE(by_name) << by_name.error().detail;
    EXPECT_EQ(by_name->body, "ok");

    // Refused whichever name is asked for. (Under Wine, Schannel itself checks nothing: only with
    // SSL_CERT_FILE set, when curl checks the chain through crypt32, is a stranger refused there.)
    for (auto* s : {&wrong, &untrusted}) {
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            request.url = url_of("https://" + host + ":" + std::to_string(s->port()) + "/");
            auto refused = transfer(request);
            ASSERT_FALSE(refused) << host;
            EXPECT_EQ(refused.error().kind, Failure::Kind::Send) << refused.error().detail;
        }
    }
}

}  // namespace
}  // namespace lv::net
