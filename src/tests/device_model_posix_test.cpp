// The device model header from the computer's name, as the POSIX build reads it (a byte environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "src/main/subscription.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace lv::app {
namespace {

TEST(SubscriptionHeaders, DeviceModelFromComputerNameWhenItIsValidText) {
    test::AppFixture f;
    struct Case {
        const char* what;
        std::optional<std::string> name;
        std::string model;
    };
    // The third case ends in byte 0xFF, which never occurs in UTF-8, so that name is refused and
    // the fallback model is expected, the same as when the variable is unset.
    const Case cases[] = {
        {"set", "РАБОЧИЙ-ПК", "РАБОЧИЙ-ПК"},
        {"unset", std::nullopt, "Windows PC"},
        {"not valid UTF-8", std::string("PC-\xff"), "Windows PC"},
    };
    // One env object holds every case's change; each case sets or unsets COMPUTERNAME before the
    // headers are asked for.
    test::ScopedEnv env;
    for (const auto& c : cases) {
        if (c.name) env.set("COMPUTERNAME", *c.name);
        else env.unset("COMPUTERNAME");
        auto headers = subscription_headers("hw");
        EXPECT_EQ(headers.at("x-device-model"), c.model) << c.what;
        // Six headers whatever the name, so a refused name is replaced by the fallback rather than
        // dropped.
        EXPECT_EQ(headers.size(), 6u) << c.what;
        EXPECT_EQ(headers.at("x-hwid"), "hw") << c.what;
    }
}

}  // namespace
}  // namespace lv::app
