// The device model header from the computer's name as Windows gives it: the process's own UTF-16
// environment, which no code page stands between.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/main/subscription.hpp"
#include "tests/support/app_fixture.hpp"

#include <windows.h>  // after Asio's headers, which want winsock2.h first

namespace lv::app {
namespace {

std::optional<std::wstring> environment_value(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::vector<wchar_t> buffer(size);
    const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), size);
    return std::wstring(buffer.data(), length);
}

TEST(SubscriptionHeaders, DeviceModelFromTheProcessEnvironmentWhenItIsValidUnicode) {
    test::AppFixture f;
    struct Case {
        const char* what;
        std::optional<std::wstring> name;
        std::string model;
    };
    const Case cases[] = {
        {"Cyrillic", L"РАБОЧИЙ-ПК", "РАБОЧИЙ-ПК"},
        {"unset", std::nullopt, "Windows PC"},
        {"empty", L"", ""},
        {"a lone surrogate", std::wstring(L"PC-") + wchar_t(0xD800), "Windows PC"},
        {"plain", L"OFFICE-7", "OFFICE-7"},
    };
    // Puts the machine's own name back however the test ends (at() throws on a missing header).
    struct RestoreName {
        std::optional<std::wstring> saved = environment_value(L"COMPUTERNAME");
        ~RestoreName() { ::SetEnvironmentVariableW(L"COMPUTERNAME", saved ? saved->c_str() : nullptr); }
    } restore;
    for (const auto& c : cases) {
        // Windows puts the name into the process's environment block; the program must read it there.
        ::SetEnvironmentVariableW(L"COMPUTERNAME", c.name ? c.name->c_str() : nullptr);
        auto headers = subscription_headers("hw");
        EXPECT_EQ(headers.at("x-device-model"), c.model) << c.what;
        EXPECT_EQ(headers.size(), 6u) << c.what;
        EXPECT_EQ(headers.at("x-hwid"), "hw") << c.what;
    }
}

}  // namespace
}  // namespace lv::app
