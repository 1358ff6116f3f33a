// The protected storage on Windows against the system's own Credential Manager (Wine's here): the
// page's get, set and delete, values that take more than one credential, and what another program
// or a write cut short can leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/win32/secrets.hpp"
#include "tests/support/fake_app.hpp"

#include <windows.h>
#include <wincred.h>

namespace lv::shell {
namespace {

// An identifier of this test's own: tests beside it never see its credentials, nor does a later test
// whose process has the same number (Wine's are small and soon used again).
std::string own_identifier() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return "lv-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(now.QuadPart) + ".secrets";
}

std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The keys the tests use, and how far a look for parts goes: their values take at most 8.
const char* const kKeys[] = {"lv_refresh", "lv_access", "lv_guest_subscription"};
constexpr int kPartsLooked = 16;

// Every credential of the identifier that the tests' keys can have, by name: the key's own and
// the parts of both sets. (Not by CredEnumerateW: Wine's runs over a registry key that tests
// beside this one change at the same time, and misses or overruns entries.)
std::vector<std::wstring> credentials_of(const std::string& identifier) {
    std::vector<std::wstring> names;
    for (const char* key : kKeys) {
        std::vector<std::wstring> candidates = {wide(identifier + "/" + key)};
        for (const char* set : {"#a", "#b"})
            for (int i = 1; i <= kPartsLooked; ++i)
                candidates.push_back(wide(identifier + set + std::to_string(i) + "/" + key));
        for (const auto& name : candidates) {
            PCREDENTIALW cred = nullptr;
            if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) continue;
            ::CredFree(cred);
            names.push_back(name);
        }
    }
    return names;
}

void write_raw(const std::wstring& target, std::string_view bytes, const wchar_t* comment = nullptr) {
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = const_cast<wchar_t*>(target.c_str());
    c.Comment = const_cast<wchar_t*>(comment);
    c.CredentialBlobSize = DWORD(bytes.size());
    c.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&c, 0)) << ::GetLastError();
}

class SecretsWin32 : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* key : kKeys) (void)store.erase(key);
        for (const auto& name : credentials_of(id)) ::CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0);
    }
    // The page's call through the store, answered at once: ok and the JSON text, or the failure.
    test::FakeReply::Answer call(const char* what, const std::string& key, const std::string& value = {}) {
        auto reply = std::make_shared<test::FakeReply>();
        if (std::string_view(what) == "get") store.get(key, reply);
        if (std::string_view(what) == "set") store.set(key, value, reply);
        if (std::string_view(what) == "delete") store.remove(key, reply);
        EXPECT_TRUE(reply->answered()) << what << " answers before it returns";
        return reply->wait(std::chrono::milliseconds(0)).value_or(test::FakeReply::Answer{});
    }
    std::string id = own_identifier();
    SecretStore store{id};
};

TEST_F(SecretsWin32, StoreReadBackReplaceAndDeleteAsThePageCallsThem) {
    struct Step {
        const char* what;
        std::string key, value;
        bool ok;
        std::string answer;
    } steps[] = {
        {"get", "lv_refresh", "", true, "null"},  // nothing stored yet
        {"delete", "lv_refresh", "", true, "null"},  // removing nothing is no failure
        {"set", "lv_refresh", "first", true, "null"},
        {"get", "lv_refresh", "", true, "\"first\""},
        {"get", "lv_access", "", true, "null"},  // keys are apart
        {"set", "lv_refresh", "second", true, "null"},
        {"get", "lv_refresh", "", true, "\"second\""},
        {"set", "lv_access", "", true, "null"},  // an empty text is a value
        {"get", "lv_access", "", true, "\"\""},
        {"delete", "lv_refresh", "", true, "null"},
        {"get", "lv_refresh", "", true, "null"},
        {"get", "lv_access", "", true, "\"\""},
    };
    for (const auto& s : steps) {
        auto a = call(s.what, s.key, s.value);
        EXPECT_EQ(a.ok, s.ok) << s.what << " " << s.key;
        EXPECT_EQ(a.text, s.answer) << s.what << " " << s.key;
    }
}

TEST_F(SecretsWin32, TheCredentialIsNamedByTheIdentifierAndHoldsTheUtf8Bytes) {
    ASSERT_TRUE(store.write("lv_guest_subscription", "https://пример.рф/sub?x=1"));
    auto target = store.target_name("lv_guest_subscription");
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, wide(id) + L"/lv_guest_subscription");
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &cred)) << ::GetLastError();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
              "https://пример.рф/sub?x=1");
    EXPECT_EQ(cred->Persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    ::CredFree(cred);
    EXPECT_EQ(credentials_of(id).size(), 1u);
}

TEST_F(SecretsWin32, CyrillicAndLongValuesComeBackWhole) {
    std::string cyrillic_long;
    while (cyrillic_long.size() < 3 * kCredentialBlobLimit) cyrillic_long += "ёжик в тумане — ";
    // Two-byte letters that straddle the boundary between the credentials.
    std::string odd = "a" + cyrillic_long;
    const std::vector<std::pair<const char*, std::string>> values = {
        {"cyrillic", "Привет, мир! Ёлка — «ёж»"},
        {"one credential, full", std::string(kCredentialBlobLimit, 'x')},
        {"one byte more", std::string(kCredentialBlobLimit + 1, 'y')},
        {"long cyrillic", cyrillic_long},
        {"straddling", odd},
        {"a long token", std::string(40000, 'T')},
        {"control characters", std::string("a\0b\n\"\\", 6)},
        {"the largest", std::string(kMaxSecretBytes, 'z')},
    };
    for (const auto& [name, value] : values) {
        ASSERT_TRUE(store.write("lv_access", value)) << name;
        auto back = store.read("lv_access");
        ASSERT_TRUE(back) << name << ": " << back.error();
        ASSERT_TRUE(back->has_value()) << name;
        EXPECT_EQ(back->value(), value) << name;
        auto answer = call("get", "lv_access");
        EXPECT_EQ(nlohmann::json::parse(answer.text).get<std::string>(), value) << name;
    }
}

TEST_F(SecretsWin32, ReplacingOrDeletingALongValueLeavesNoPartBehind) {
    const std::string long_value(3 * kCredentialBlobLimit + 7, 'L');
    struct Step {
        const char* what;
        std::string value;
        std::size_t credentials;
    } steps[] = {
        {"set", long_value, 4},
        {"set", long_value + long_value, 7},  // the new parts, the old ones gone
        {"set", "short", 1},
        {"set", long_value, 4},
        {"delete", "", 0},
    };
    for (const auto& s : steps) {
        auto a = call(s.what, "lv_refresh", s.value);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(credentials_of(id).size(), s.credentials) << s.what << " " << s.value.size();
        if (std::string_view(s.what) == "set") {
            EXPECT_EQ(store.read("lv_refresh").value().value_or(""), s.value);
        }
    }
}

TEST_F(SecretsWin32, AWriteCutShortLeavesTheOldValueWholeAndTheNextWriteClearsItsParts) {
    const std::string old_value(2 * kCredentialBlobLimit + 1, 'o');
    ASSERT_TRUE(store.write("lv_refresh", old_value));
    ASSERT_EQ(credentials_of(id).size(), 3u);
    // What a write of a longer value ended before its switch-over leaves: parts of the set not in use.
    PCREDENTIALW probe = nullptr;
    const bool a_in_use = ::CredReadW(wide(id + "#a1/lv_refresh").c_str(), CRED_TYPE_GENERIC, 0, &probe);
    if (probe) ::CredFree(probe);
    const std::string unused = a_in_use ? "#b" : "#a";
    for (int i = 1; i <= 5; ++i) write_raw(wide(id + unused + std::to_string(i) + "/lv_refresh"), "half");
    EXPECT_EQ(store.read("lv_refresh").value().value_or(""), old_value);

    const std::string new_value(kCredentialBlobLimit + 1, 'n');
    ASSERT_TRUE(store.write("lv_refresh", new_value));
    EXPECT_EQ(store.read("lv_refresh").value().value_or(""), new_value);
    EXPECT_EQ(credentials_of(id).size(), 2u) << "only the new value's two credentials";
}

TEST_F(SecretsWin32, AMissingPartOrBytesThatAreNoTextAreAFailureNotAValue) {
    ASSERT_TRUE(store.write("lv_refresh", std::string(2 * kCredentialBlobLimit + 1, 'p')));
    auto names = credentials_of(id);
    ASSERT_EQ(names.size(), 3u);
    const std::wstring main = store.target_name("lv_refresh").value();
    for (const auto& n : names)
        if (n != main) {
            ASSERT_TRUE(::CredDeleteW(n.c_str(), CRED_TYPE_GENERIC, 0));
            break;
        }
    auto damaged = call("get", "lv_refresh");
    EXPECT_FALSE(damaged.ok);
    EXPECT_EQ(damaged.text, "protected storage: the stored value of `lv_refresh` is incomplete");

    // Another program's credential of the same name, with bytes that are no UTF-8.
    write_raw(store.target_name("lv_access").value(), "\xff\xfe tok");
    auto foreign = call("get", "lv_access");
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.text, "protected storage: the stored value of `lv_access` is not UTF-8 text");
    // A note in its comment that is not ours is no list of parts: the bytes are the value.
    write_raw(store.target_name("lv_access").value(), "plain", L"lv-parts 9 c 1");
    EXPECT_EQ(call("get", "lv_access").text, "\"plain\"");
}

TEST_F(SecretsWin32, ATooLongValueIsRefusedAndTheStoredOneKept) {
    ASSERT_TRUE(store.write("lv_access", "kept"));
    auto a = call("set", "lv_access", std::string(kMaxSecretBytes + 1, 'x'));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "protected storage: the value is too long: " + std::to_string(kMaxSecretBytes + 1) +
                          " bytes, at most " + std::to_string(kMaxSecretBytes));
    EXPECT_EQ(call("get", "lv_access").text, "\"kept\"");
    EXPECT_EQ(credentials_of(id).size(), 1u);
}

}  // namespace
}  // namespace lv::shell
