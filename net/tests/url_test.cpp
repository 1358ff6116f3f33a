/*
 * Drives parse_url through table-driven cases, each giving an input, an optional base URL and
 * either the expected serialisation or the expected error text. One parameterised test runs every
 * case, and three suites feed it: absolute inputs, all-ASCII "xn--" host labels, and inputs
 * resolved against a base. Every successful result is serialised, parsed again without a base and
 * serialised once more, so a serialisation that does not parse back to itself fails as well. A
 * last test reads the fields and accessors of two parsed URLs directly.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace lv::net {
namespace {

// A case succeeds when `href` is set and must fail otherwise; the suites build cases by aggregate
// initialisation, giving three values for success and a fourth, the error text, for failure.
struct ParseCase {
    const char* input;
    const char* base;  // nullptr: none
    const char* href;  // nullptr: expect failure
    // Defaults to nullptr, so a failure case may leave out the message and then only has to fail;
    // the test never reads it when `href` is set.
    const char* error = nullptr;
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesOrFails) {
    const auto& c = GetParam();
    // Declared before the branch so that both paths can assign to it; the value it starts with is
    // replaced in every case.
    std::expected<Url, std::string> result;
    if (c.base) {
        auto base = parse_url(c.base);
        // A base that fails to parse stops the case here with the base's own error, instead of
        // showing up as a mismatch on the input.
        ASSERT_TRUE(base) << base.error();
        // The two-argument form resolves the input against the parsed base, so relative inputs
        // such as "../up" or "?q2" can succeed.
        result = parse_url(c.input, *base);
    } else {
        result = parse_url(c.input);
    }
    if (c.href) {
        // An assertion, not an expectation: the lines below dereference `result`, which would be
        // invalid if parsing had failed.
        ASSERT_TRUE(result) << c.input << ": " << result.error();
        // Compared as exact text, so lower-casing, default-port removal, dot-segment removal and
        // percent-encoding must all match the table character for character.
        EXPECT_EQ(result->href(), c.href) << c.input;
        // Serialising and parsing again gives the same URL.
        auto again = parse_url(result->href());
        // The reparse has no base, so every successful case, including the relative suite's, must
        // serialise to a URL that stands on its own.
        ASSERT_TRUE(again) << again.error();
        // Catches serialisations that change on a second pass; with "web+demo:/..//not-a-host/"
        // the path keeps a leading "/." so that reparsing does not read "not-a-host" as a host.
        EXPECT_EQ(again->href(), result->href());
    } else {
        // The streamed message runs only when the assertion fails, which is when `result` holds a
        // value, so `result->href()` never touches an error state.
        ASSERT_FALSE(result) << c.input << " gave " << result->href();
        if (c.error) {
            // The error strings are compared exactly, so changing any message text in the parser
            // means changing the matching rows here.
            EXPECT_EQ(result.error(), c.error) << c.input;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Absolute, UrlParse, ::testing::Values(
    // Schemes are lower-cased; special schemes get their host parsed and an empty path becomes "/".
    ParseCase{"HTTPS://Example.COM", nullptr, "https://example.com/"},
    ParseCase{"  http://example.com/a \n", nullptr, "http://example.com/a"},
    ParseCase{"ht\ttp://exa\nmple.com/p\rath", nullptr, "http://example.com/path"},
    ParseCase{"http://example.com:80/", nullptr, "http://example.com/"},
    ParseCase{"https://example.com:443/", nullptr, "https://example.com/"},
    ParseCase{"https://example.com:0080/", nullptr, "https://example.com:80/"},
    ParseCase{"http://example.com:/", nullptr, "http://example.com/"},
    ParseCase{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
    ParseCase{"http:example.com/", nullptr, "http://example.com/"},
    ParseCase{"http:////example.com/", nullptr, "http://example.com/"},
    // Paths: dot segments, percent-encoding of the path set; braces are encoded in the path only.
    ParseCase{"http://h/a/./b/../c", nullptr, "http://h/a/c"},
    ParseCase{"http://h/a/%2e/b/%2E%2e/c", nullptr, "http://h/a/c"},
    ParseCase{"http://h/a/..", nullptr, "http://h/"},
    ParseCase{"http://h/../../x", nullptr, "http://h/x"},
    ParseCase{"http://h/{{target}}-{{arch}}.json?v={{current_version}}", nullptr,
              "http://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json?v={{current_version}}"},
    ParseCase{"http://h/a b\"<>`", nullptr, "http://h/a%20b%22%3C%3E%60"},
    ParseCase{"http://h/\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C", nullptr, "http://h/%D0%BF%D1%83%D1%82%D1%8C"},
    ParseCase{"http://h/%zz%41", nullptr, "http://h/%zz%41"},
    ParseCase{"http://h/a^b|c[d]?e^f", nullptr, "http://h/a%5Eb|c[d]?e^f"},
    // Query and fragment sets; ' is encoded in special queries only.
    ParseCase{"http://h/?a b'\"#f g`", nullptr, "http://h/?a%20b%27%22#f%20g%60"},
    ParseCase{"foo://h/?a'", nullptr, "foo://h/?a'"},
    ParseCase{"http://h/?#", nullptr, "http://h/?#"},
    // User information.
    ParseCase{"http://user:pa ss@h/", nullptr, "http://user:pa%20ss@h/"},
    ParseCase{"http://us@er:p:w@h/", nullptr, "http://us%40er:p%3Aw@h/"},
    ParseCase{"http://:@h/", nullptr, "http://h/"},
    ParseCase{"http://:pw@h/", nullptr, "http://:pw@h/"},
    // IPv4 in its number forms.
    ParseCase{"http://127.0.0.1/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://127.1/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://0x/", nullptr, "http://0.0.0.0/"},
    ParseCase{"http://%30x7f.1/", nullptr, "http://127.0.0.1/"},
    ParseCase{"http://1.2.3.09/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://256.0.0.1/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://1.2.3.4.5/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://4294967296/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://foo.0x/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://1.2.3.4x/", nullptr, "http://1.2.3.4x/"},
    ParseCase{"http://192.168.257/", nullptr, "http://192.168.1.1/"},
    ParseCase{"http://4294967295/", nullptr, "http://255.255.255.255/"},
    ParseCase{"http://09.com/", nullptr, "http://09.com/"},
    ParseCase{"http://foo.09/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://0..0x300/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"http://1.256.3/", nullptr, nullptr, "invalid IPv4 address"},
    ParseCase{"foo://999999/", nullptr, "foo://999999/"},
    // IPv6.
    ParseCase{"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
    ParseCase{"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    ParseCase{"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
    ParseCase{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    ParseCase{"http://[1:2:3:4:5:6:7:8]/", nullptr, "http://[1:2:3:4:5:6:7:8]/"},
    ParseCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    ParseCase{"http://[1:0::]/", nullptr, "http://[1::]/"},
    ParseCase{"http://[::]/", nullptr, "http://[::]/"},
    ParseCase{"http://[1:2:3:4:5:6:7::]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
    ParseCase{"http://[0:0:0:0:0:0:13.1.68.3]/", nullptr, "http://[::d01:4403]/"},
    ParseCase{"http://[www.example.com]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[::1/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[1::2::3]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[::1.2.3.]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[::01.2.3.4]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[1:]/", nullptr, nullptr, "invalid IPv6 address"},
    ParseCase{"http://[g::1]/", nullptr, nullptr, "invalid IPv6 address"},
    // Hosts: percent-decoding, IDNA, forbidden code points, empty hosts, ports.
    ParseCase{"http://EX%41MPLE.com/", nullptr, "http://example.com/"},
    ParseCase{"http://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", nullptr,
              "http://xn--e1afmkfd.xn--p1ai/"},
    ParseCase{"http://\xD0\x9F\xD0\xA0\xD0\x98\xD0\x9C\xD0\x95\xD0\xA0.com/", nullptr, "http://xn--e1afmkfd.com/"},
    ParseCase{"http://faß.de/", nullptr, "http://xn--fa-hia.de/"},
    ParseCase{"http://XN--E1AFMKFD.com/", nullptr, "http://xn--e1afmkfd.com/"},
    ParseCase{"http://xn--n3h.net/", nullptr, "http://xn--n3h.net/"},
    ParseCase{"http://a-.\xD0\xBF\xD1\x80\xD0\xB8/", nullptr, "http://a-.xn--h1and/"},
    ParseCase{"http://a\xE3\x80\x82" "b\xEF\xBC\x8E" "c/", nullptr, "http://a.b.c/"},
    ParseCase{"http://\xEF\xBC\xA1.com/", nullptr, "http://a.com/"},
    ParseCase{"http://xn--/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://xn--abc-.com/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://xn--99999999999a.com/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://%C2%AD/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://a\xEF\xBF\xBD" "b/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://%ff/", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://a b/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"http://a%25b/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"http://a%3Cb/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"http://a^b/", nullptr, nullptr, "invalid domain character"},
    // A forbidden character beside non-ASCII ones in a label is not lost on the way through IDNA.
    ParseCase{"http://evil%00\xC3\xA4.good.test/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"http://\xC3\xA4%3C.test/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"http:///", nullptr, nullptr, "empty host"},
    ParseCase{"https://", nullptr, nullptr, "empty host"},
    ParseCase{"http://user@/", nullptr, nullptr, "empty host"},
    ParseCase{"http://:80/", nullptr, nullptr, "empty host"},
    ParseCase{"http://h:65536/", nullptr, nullptr, "invalid port number"},
    ParseCase{"http://h:8a/", nullptr, nullptr, "invalid port number"},
    ParseCase{"http://h:65535/", nullptr, "http://h:65535/"},
    ParseCase{"http://h:00000000000000000080/", nullptr, "http://h/"},
    // Non-special schemes: opaque hosts and paths.
    ParseCase{"foo://Ex%41mple.com:99/p", nullptr, "foo://Ex%41mple.com:99/p"},
    ParseCase{"foo://\xC3\xA9/", nullptr, "foo://%C3%A9/"},
    ParseCase{"foo://a b/", nullptr, nullptr, "invalid domain character"},
    ParseCase{"foo://", nullptr, "foo://"},
    ParseCase{"sc://%/", nullptr, "sc://%/"},
    ParseCase{"sc://:/", nullptr, nullptr, "empty host"},
    ParseCase{"sc://te@s:t@/", nullptr, nullptr, "empty host"},
    ParseCase{"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
    ParseCase{"lumenvaultvpn://import/abc?x=1", nullptr, "lumenvaultvpn://import/abc?x=1"},
    ParseCase{"data:text/plain,a b", nullptr, "data:text/plain,a b"},
    ParseCase{"sc: a ?b", nullptr, "sc: a%20?b"},
    ParseCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    ParseCase{"web+demo:/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    // file URLs.
    ParseCase{"file:///C|/x", nullptr, "file:///C:/x"},
    ParseCase{"file://localhost/etc", nullptr, "file:///etc"},
    ParseCase{"file://Host/share", nullptr, "file://host/share"},
    ParseCase{"file:c:\\a\\..\\..\\b", nullptr, "file:///c:/b"},
    // No scheme, no base.
    ParseCase{"/files/setup.exe", nullptr, nullptr, "relative URL without a base"},
    ParseCase{"", nullptr, nullptr, "relative URL without a base"},
    ParseCase{"1http://h/", nullptr, nullptr, "relative URL without a base"},
    ParseCase{"example.com:8080", nullptr, "example.com:8080"}));

// An all-ASCII "xn--" label stands for the label it decodes to, and is taken only when UTS #46 would
// take that label: decoding as Punycode is not enough.
INSTANTIATE_TEST_SUITE_P(ALabels, UrlParse, ::testing::Values(
    ParseCase{"http://xn--e1afmkfd.xn--p1ai/", nullptr, "http://xn--e1afmkfd.xn--p1ai/"},
    ParseCase{"http://XN--BCHER-KVA.example/", nullptr, "http://xn--bcher-kva.example/"},
    ParseCase{"http://xn--zca.xn--nxa/", nullptr, "http://xn--zca.xn--nxa/"},      // ß and β: deviation, valid
    ParseCase{"http://xn--ls8h.la/", nullptr, "http://xn--ls8h.la/"},              // a symbol UTS #46 keeps
    ParseCase{"http://xn--4dbc.test/", nullptr, "http://xn--4dbc.test/"},          // right-to-left alone
    ParseCase{"http://xn--11b6iy14e.test/", nullptr, "http://xn--11b6iy14e.test/"},  // ZWJ after a virama
    // Circled and squared compatibility characters: mapped, so not valid in a label.
    ParseCase{"http://a.b.c.xn--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://10.0.0.xn--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://a.b.c.XN--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://a.b.c.Xn--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://10.0.0.XN--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://10.0.0.xN--pokxncvks", nullptr, nullptr, "invalid international domain name"},
    ParseCase{"http://xn--a.example/", nullptr, nullptr, "invalid international domain name"},    // U+0080
    ParseCase{"http://xn--wca.test/", nullptr, nullptr, "invalid international domain name"},     // capital Ü
    ParseCase{"http://xn--a-83t.test/", nullptr, nullptr, "invalid international domain name"},   // a full stop
    ParseCase{"http://xn--u-ccb.test/", nullptr, nullptr, "invalid international domain name"},   // not NFC
    ParseCase{"http://xn--a-bcb.test/", nullptr, nullptr, "invalid international domain name"},   // leading mark
    ParseCase{"http://xn--1ug.test/", nullptr, nullptr, "invalid international domain name"},     // lone ZWJ
    ParseCase{"http://xn--a-0hc.test/", nullptr, nullptr, "invalid international domain name"},   // bidi rule
    ParseCase{"http://xn--%00-abc.test/", nullptr, nullptr, "invalid domain character"}));

INSTANTIATE_TEST_SUITE_P(Relative, UrlParse, ::testing::Values(
    ParseCase{"/next", "http://h:81/a/b?q#f", "http://h:81/next"},
    ParseCase{"next", "http://h/a/b?q#f", "http://h/a/next"},
    ParseCase{"../up", "http://h/a/b/c", "http://h/a/up"},
    ParseCase{"?q2", "http://h/a/b?q#f", "http://h/a/b?q2"},
    ParseCase{"#f2", "http://h/a/b?q#f", "http://h/a/b?q#f2"},
    ParseCase{"", "http://h/a/b?q#f", "http://h/a/b?q"},
    ParseCase{"//other:8/x", "https://u:p@h/a", "https://other:8/x"},
    ParseCase{"\\\\other\\x", "https://h/a", "https://other/x"},
    ParseCase{"https://x.test/y", "http://h/a", "https://x.test/y"},
    ParseCase{"http:rel", "http://h/a/b", "http://h/a/rel"},
    ParseCase{"https:rel", "http://h/a/b", "https://rel/"},
    ParseCase{"/x", "https://u:p@h/a", "https://u:p@h/x"},
    ParseCase{"#frag", "mailto:a@b", "mailto:a@b#frag"},
    ParseCase{"x", "mailto:a@b", nullptr, "relative URL with a cannot-be-a-base base"},
    ParseCase{"x", "file:///C:/a/b", "file:///C:/a/x"},
    ParseCase{"/x", "file:///C:/a/b", "file:///C:/x"},
    ParseCase{"..", "file:///C:/", "file:///C:/"}));

// Checks stored fields rather than serialised text: the username stays percent-encoded as given,
// the host is lower-cased, and the path is read through path_text() rather than a field.
TEST(Url, PartsOfAParsedUrl) {
    auto url = parse_url("https://us%20er:pw@Example.com:8443/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "us%20er");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "example.com");
    // The host kind is recorded next to the host text; a bracketed address gives HostKind::Ipv6,
    // as the second URL below shows.
    EXPECT_EQ(url->host_kind, HostKind::Domain);
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path_text(), "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    // Host and explicit port only; the user information is not part of authority().
    EXPECT_EQ(url->authority(), "example.com:8443");
    // With true, the copy has neither credentials nor the fragment: the expected text ends at the
    // query, without "#top".
    EXPECT_EQ(url->without_credentials(true).href(), "https://example.com:8443/a/b?x=1");
    // href(true) keeps the user name and password but leaves out the fragment, as the expected
    // text shows.
    EXPECT_EQ(url->href(true), "https://us%20er:pw@example.com:8443/a/b?x=1");

    auto plain = parse_url("http://[::1]/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host_kind, HostKind::Ipv6);
    // No port in the text leaves `port` empty; the scheme's default is filled in only by
    // port_or_default().
    EXPECT_EQ(plain->port, std::nullopt);
    // http has a known default of 80, while the non-special "foo" scheme below has none, so
    // port_or_default() returns nullopt for it.
    EXPECT_EQ(plain->port_or_default(), 80);
    EXPECT_EQ(parse_url("foo://h/")->port_or_default(), std::nullopt);
}

}  // namespace
}  // namespace lv::net
