// Revocation of the server's certificate over Schannel (under Wine), checked by the exchange's own
// chain check once the connection is up: a status that cannot be had loses no exchange, a leaf the
// served list names is refused before the request goes out. (The 10 s bound of its fetching cannot
// be shown here: Wine's fetch from a list server that accepts and never answers does not end,
// whatever time-out the chain parameters ask for.)
#include "net/transfer.hpp"
#include "net/tests/integration/url_of.hpp"

#include <gtest/gtest.h>

#include "tests/support/revocation_world.hpp"
#include "tests/support/scoped_env.hpp"

namespace lv::net {
namespace {

TransferResult ask(const test::RevocationWorld& world, const char* server) {
    TransferRequest request;
    // By name: curl's Schannel name check does not match the leaf's IP address entry.
    request.url = url_of("https://localhost:" + std::to_string(world.port(server)) + "/");
    return transfer(request);
}

TEST(Transfer, OnlyAKnownRevocationLosesTheExchange) {
    test::RevocationWorld world;
    test::ScopedEnv env;
    env.set("SSL_CERT_FILE", world.ca.string());
    for (const char* server : {"closed", "none", "listed"}) {
        auto result = ask(world, server);
        ASSERT_TRUE(result) << server << ": " << result.error().detail;
        EXPECT_EQ(result->body, "ok") << server;
    }
    auto revoked = ask(world, "revoked");
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, Failure::Kind::Send);
    EXPECT_EQ(revoked.error().detail, "the server's certificate is revoked");

    TransferRequest asked;
    asked.url = url_of("http://127.0.0.1:" + std::to_string(world.crl_port()) + "/asked");
    auto count = transfer(asked);
    ASSERT_TRUE(count) << count.error().detail;
    EXPECT_NE(count->body, "0");
}

}  // namespace
}  // namespace lv::net
