#include "net/exchange.hpp"

#include <gtest/gtest.h>

namespace lv::net {
namespace {

// Under Wine the chain engine shows no revocation outcome to curl (transfer_revocation_windows_test),
// so what the exchange asks of curl is held here: unknown or offline passes, revocation stays on.
TEST(Exchange, AsksForRevocationAtBestEffort) {
    EXPECT_TRUE(detail::kTlsOptions & CURLSSLOPT_REVOKE_BEST_EFFORT);
    EXPECT_FALSE(detail::kTlsOptions & CURLSSLOPT_NO_REVOKE);
}

}  // namespace
}  // namespace lv::net
