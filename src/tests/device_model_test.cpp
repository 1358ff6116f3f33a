// The device model header from the computer's name, as the POSIX build reads it (a byte environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "src/main/subscription.hpp"
#include "tests/support/app_fixture.hpp"

namespace lv::app {
namespace {

TEST(SubscriptionHeaders, DeviceModelFromComputerNameWhenItIsValidText) {
    test::AppFixture f;
    struct Case {
        const char* what;
        std::optional<std::string> name;
        std::string model;
    };
    const Case cases[] = {
        {"set", "РАБОЧИЙ-ПК", "РАБОЧИЙ-ПК"},
        {"unset", std::nullopt, "Windows PC"},
        {"not valid UTF-8", std::string("PC-\xff"), "Windows PC"},
    };
    // The value is copied into saved before any setenv below can change the environment; a null
    // pointer means the variable was unset and is kept as nullopt.
    const char* before = std::getenv("COMPUTERNAME");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        // Overwrite flag 1 replaces whatever value the previous case left.
        if (c.name) ::setenv("COMPUTERNAME", c.name->c_str(), 1);
        else ::unsetenv("COMPUTERNAME");
        auto headers = subscription_headers("hw");
        EXPECT_EQ(headers.at("x-device-model"), c.model) << c.what;
        EXPECT_EQ(headers.size(), 6u) << c.what;
        EXPECT_EQ(headers.at("x-hwid"), "hw") << c.what;
    }
    // Puts COMPUTERNAME back as it was before the test, unsetting it if it had no value then.
    if (saved) ::setenv("COMPUTERNAME", saved->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace lv::app
