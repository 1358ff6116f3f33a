// Revocation of the server's certificate over Schannel (under Wine): a status that cannot be had
// loses no exchange, and the list is still asked for.
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include "tests/support/revocation_world.hpp"
#include "tests/support/scoped_env.hpp"

namespace lv::net {
namespace {

// Wine 8.0's chain engine marks a revoked, unknown or offline status on the certificate and the
// whole chain, not on the simple chain that curl reads, and its fetch from a server that accepts
// and never answers does not end. So neither a refusal nor the bound of that wait can be shown
// here; what can: nothing is lost, and the list is still asked for (revocation is not off).
TEST(Transfer, UnknownRevocationStatusLosesNoExchange) {
    test::RevocationWorld world;
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", world.ca.string());
    for (const char* server : {"closed", "none", "listed"}) {
        TransferRequest request;
        // By name: curl's Schannel name check does not match the leaf's IP address entry.
        request.url = url_of("https://localhost:" + std::to_string(world.port(server)) + "/");
        auto result = transfer(request);
        ASSERT_TRUE(result) << server << ": " << result.error().detail;
        EXPECT_EQ(result->body, "ok") << server;
    }
    TransferRequest asked;
    asked.url = url_of("http://127.0.0.1:" + std::to_string(world.crl_port()) + "/asked");
    auto count = transfer(asked);
    ASSERT_TRUE(count) << count.error().detail;
    EXPECT_NE(count->body, "0");
}

}  // namespace
}  // namespace lv::net
