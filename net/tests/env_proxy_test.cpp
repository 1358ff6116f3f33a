/*
 * Table-driven checks of how choose_proxy picks a proxy from an environment map for a target URL,
 * and of how proxy_address spells a proxy URL. Each row is a whole scenario, and its name labels
 * any failure.
 */
#include "net/env_proxy.hpp"

#include <gtest/gtest.h>

namespace lv::net {
namespace {

// One row: a label, the environment map that choose_proxy reads in place of the process's
// environment, the target URL and the expected proxy href.
struct ProxyCase {
    const char* name;
    Environment env;
    const char* target;
    const char* proxy;  // nullptr: direct
};

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

// Each row parses its target, asks choose_proxy with the row's map, and checks either the proxy's
// href or that there is no proxy.
TEST_P(ProxyChoice, FromTheEnvironment) {
    const auto& c = GetParam();
    auto target = parse_url(c.target);
    // A target that does not parse stops the row before choose_proxy is asked.
    ASSERT_TRUE(target);
    auto proxy = choose_proxy(c.env, *target);
    if (c.proxy) {
        ASSERT_TRUE(proxy) << c.name;
        EXPECT_EQ(proxy->href(), c.proxy) << c.name;
    } else {
        EXPECT_FALSE(proxy) << c.name << ": " << proxy->href();
    }
}

// Two schemes, so that rows can show each scheme reading only its own variable; update.example is
// the host the NO_PROXY rows match against.
const char* kHttps = "https://update.example/x";
const char* kHttp = "http://sub.example/x";

// The rows pin this order: the scheme's own variable, upper case before lower and an empty one
// skipped, then ALL_PROXY before all_proxy. A scheme variable that is unusable or unparsable falls
// through to ALL_PROXY, and a proxy without a scheme counts as http. Any REQUEST_METHOD entry,
// even an empty one, means direct. NO_PROXY (taken before no_proxy) is a comma list matched
// without case on whole labels, so "example" covers update.example but "date.example" does not.
// Addresses match exactly or by prefix range, and an over-long prefix is skipped without ending
// the list.
INSTANTIATE_TEST_SUITE_P(Table, ProxyChoice, ::testing::Values(
    ProxyCase{"nothing set", {}, kHttps, nullptr},
    ProxyCase{"https uses HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:1"}}, kHttps, "http://p:1/"},
    ProxyCase{"https ignores HTTP_PROXY", {{"HTTP_PROXY", "http://p:1"}}, kHttps, nullptr},
    ProxyCase{"http uses HTTP_PROXY", {{"HTTP_PROXY", "http://p:1"}}, kHttp, "http://p:1/"},
    ProxyCase{"http ignores HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:1"}}, kHttp, nullptr},
    ProxyCase{"lower-case name", {{"https_proxy", "http://low:2"}}, kHttps, "http://low:2/"},
    ProxyCase{"upper-case first", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}}, kHttps,
              "http://up:1/"},
    ProxyCase{"empty upper falls to lower", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:2"}}, kHttps,
              "http://low:2/"},
    ProxyCase{"ALL_PROXY for https", {{"ALL_PROXY", "http://all:3"}}, kHttps, "http://all:3/"},
    ProxyCase{"all_proxy for http", {{"all_proxy", "socks5://all:3"}}, kHttp, "socks5://all:3"},
    ProxyCase{"ALL_PROXY before all_proxy", {{"ALL_PROXY", "http://A:3"}, {"all_proxy", "http://b:3"}}, kHttp,
              "http://a:3/"},
    ProxyCase{"scheme proxy before ALL_PROXY", {{"HTTPS_PROXY", "http://s:1"}, {"ALL_PROXY", "http://all:3"}},
              kHttps, "http://s:1/"},
    ProxyCase{"unusable scheme proxy falls to ALL_PROXY",
              {{"HTTPS_PROXY", "ftp://s:1"}, {"ALL_PROXY", "http://all:3"}}, kHttps, "http://all:3/"},
    ProxyCase{"unparsable proxy falls to ALL_PROXY",
              {{"HTTPS_PROXY", "http://[bad"}, {"ALL_PROXY", "http://all:3"}}, kHttps, "http://all:3/"},
    ProxyCase{"no scheme means http", {{"HTTPS_PROXY", "127.0.0.1:3128"}}, kHttps, "http://127.0.0.1:3128/"},
    ProxyCase{"user information kept", {{"HTTPS_PROXY", "http://u:p@p:1"}}, kHttps, "http://u:p@p:1/"},
    ProxyCase{"REQUEST_METHOD set", {{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://p:1"}}, kHttps, nullptr},
    ProxyCase{"REQUEST_METHOD empty still counts", {{"REQUEST_METHOD", ""}, {"ALL_PROXY", "http://p:1"}}, kHttps,
              nullptr},
    ProxyCase{"NO_PROXY exact host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.test, update.example"}}, kHttps,
              nullptr},
    ProxyCase{"NO_PROXY parent domain", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}}, kHttps, nullptr},
    ProxyCase{"NO_PROXY leading dot", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example"}}, kHttps, nullptr},
    ProxyCase{"NO_PROXY case-insensitive", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "UPDATE.Example"}}, kHttps,
              nullptr},
    ProxyCase{"NO_PROXY other host", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "date.example,other"}}, kHttps,
              "http://p:1/"},
    ProxyCase{"NO_PROXY star", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, kHttps, nullptr},
    ProxyCase{"no_proxy lower-case", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "update.example"}}, kHttps, nullptr},
    ProxyCase{"NO_PROXY before no_proxy", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other"},
                                           {"no_proxy", "update.example"}}, kHttps, "http://p:1/"},
    ProxyCase{"NO_PROXY address", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, "http://10.1.2.3/",
              nullptr},
    ProxyCase{"NO_PROXY range", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.1.2.3/",
              nullptr},
    ProxyCase{"NO_PROXY range misses", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/16"}},
              "http://10.1.2.3/", "http://p:1/"},
    ProxyCase{"NO_PROXY IPv6", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}}, "http://[::1]:8/", nullptr},
    ProxyCase{"NO_PROXY IPv6 range", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}}, "http://[fd12::1]/",
              nullptr},
    // A prefix longer than any address has is no range; the entries after it still count.
    ProxyCase{"NO_PROXY over-long prefix", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/99999999999"}},
              "http://10.1.2.3/", "http://p:1/"},
    ProxyCase{"NO_PROXY over-long prefix, then the host",
              {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/99999999999999999999,10.1.2.3"}},
              "http://10.1.2.3/", nullptr},
    ProxyCase{"NO_PROXY prefix past the address", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/33"}},
              "http://10.1.2.3/", "http://p:1/"}));

// proxy_address always spells out the port, using the scheme's default when it is absent (80, 443
// and 1080 in these rows). It drops the path and keeps the user information as written, still
// percent-encoded.
TEST(ProxyAddress, AlwaysCarriesThePort) {
    struct Case {
        const char* proxy;
        const char* address;
    } cases[] = {
        {"http://p", "http://p:80"},
        {"http://p:80/", "http://p:80"},
        {"http://u:p%40ss@p:3128/x", "http://u:p%40ss@p:3128"},
        {"http://u@p", "http://u@p:80"},
        {"https://p", "https://p:443"},
        {"socks5h://p", "socks5h://p:1080"},
        {"socks5://[::1]:9", "socks5://[::1]:9"},
    };
    // An unparsable row stops the whole test at that row.
    for (const auto& c : cases) {
        auto url = parse_url(c.proxy);
        ASSERT_TRUE(url) << c.proxy;
        EXPECT_EQ(proxy_address(*url), c.address) << c.proxy;
    }
}

}  // namespace
}  // namespace lv::net
