// The update check and the package download against real HTTP and HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "engine/src/sys/ascii.hpp"
#include "net/url.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/recording_proxy.hpp"
#include "tests/support/run_async.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "tests/support/minisign_keys.hpp"

namespace lv::updater {
namespace {

using lv::test::RawConnection;

// One call at a time, answered in the test's own thread.
std::expected<std::optional<AvailableUpdate>, UpdateError> check(UpdateFacility facility) {
    return lv::test::run_async(check_for_update(std::move(facility)));
}
std::expected<std::vector<std::uint8_t>, UpdateError> download(AvailableUpdate update, ProgressCallback progress) {
    return lv::test::run_async(download_package(std::move(update), std::move(progress)));
}

using lv::test::RawServer;

const std::string kManifest = R"({"version":"1.3.0","notes":"n","platforms":{"windows-x86_64":{"url":"https://cdn.test/s.exe","signature":"c2ln"}}})";

// extra goes between Connection: close and the blank line, so it must be whole header lines each
// ending in \r\n. For answer(404, "Not Found", "no") the text is the status line, Content-Length:
// 2, Connection: close, a blank line, then no.
std::string answer(int status, std::string_view reason, std::string_view body, std::string_view extra = "") {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, reason,
                       body.size(), extra, body);
}

// A server that answers every request with the same bytes.
std::unique_ptr<RawServer> serving(std::string bytes) {
    // The bytes are copied into the handler, which answers one request per connection and sends
    // nothing when no request could be read.
    return std::make_unique<RawServer>([bytes](RawConnection& c) {
        if (c.read_request()) c.send(bytes);
    });
}

// A port nothing listens on.
std::string closed_url(const std::string& path) {
    // The server is destroyed as this returns, so the URL names a port that was just closed.
    auto server = serving("");
    return server->url(path);
}

class UpdateServer : public ::testing::Test {
protected:
    // Clears every proxy variable and REQUEST_METHOD so the host's environment cannot route or
    // alter the requests, and points SSL_CERT_FILE at the test CA so the TLS servers can be
    // verified.
    void SetUp() override {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy", "REQUEST_METHOD"})
            env_.unset(name);
        env_.set("SSL_CERT_FILE", lv::test::shared_pki().ca_cert.string());
    }
    // Builds a check facility with running version 1.2.1 and the NSIS installer kind, which the
    // tests below see as the nsis bundle type and the windows-x86_64-nsis fallback platform. An
    // endpoint that parses goes in as its href() form.
    UpdateFacility facility(std::vector<std::string> endpoints) {
        UpdateFacility f;
        // A text that does not parse goes in as it is, as if the configuration had let it through.
        for (auto& e : endpoints) {
            auto url = lv::net::parse_url(e);
            f.settings.endpoints.push_back(url ? url->href() : e);
        }
        f.program.running_version = *sys::read_version_text("1.2.1");
        f.program.app_name = "Lumenvault VPN";
        f.program.installer_kind = InstallerKind::Nsis;
        f.settings.pubkey = "unused";
        return f;
    }
    // Reduces a check result to one comparable string: the error text, "nothing" when no update is
    // offered, or "offered" followed by the version.
    static std::string outcome(const std::expected<std::optional<AvailableUpdate>, UpdateError>& r) {
        if (!r) return r.error().text;
        return *r ? "offered " + (*r)->version : "nothing";
    }
    lv::test::ScopedEnv env_;
};

// The {{target}} and {{arch}} placeholders become windows and x86_64, and the header names,
// compared in lower case, must be exactly accept, host and user-agent.
TEST_F(UpdateServer, CheckSendsOneGetWithItsOwnHeadersOnly) {
    auto server = serving(answer(200, "OK", kManifest));
    auto r = check(facility({server->url("/updates/{{target}}-{{arch}}.json")}));
    EXPECT_EQ(outcome(r), "offered 1.3.0");
    ASSERT_EQ(server->requests().size(), 1u);
    const auto req = server->requests()[0];
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/updates/windows-x86_64.json");
    std::set<std::string> names;
    for (const auto& [name, value] : req.headers) {
        names.insert(sys::ascii_lower(name));
    }
    EXPECT_EQ(names, (std::set<std::string>{"accept", "host", "user-agent"}));
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_EQ(req.header("user-agent"), std::string(kUpdaterUserAgent));
}

// Each case runs one check over its endpoints in order; not_asked lists servers whose request
// counts are taken before the check and must not grow, which shows the check stopped before
// reaching them.
TEST_F(UpdateServer, EndpointLoopOutcomes) {
    auto ok = serving(answer(200, "OK", kManifest));
    auto none = serving(answer(204, "No Content", "ignored body"));
    auto not_found = serving(answer(404, "Not Found", "no"));
    auto failing = serving(answer(500, "Internal Server Error", "no"));
    auto html = serving(answer(200, "OK", "<html>maintenance</html>"));
    auto trailing = serving(answer(200, "OK", kManifest + " x"));
    auto not_release = serving(answer(200, "OK", R"({"version":"1.3.0"})"));
    auto other_platform = serving(answer(200, "OK", R"({"version":"1.3.0","platforms":{}})"));
    auto nowhere = serving(answer(302, "Found", "", "X-Note: no location\r\n"));
    auto old = serving(answer(200, "OK", R"({"version":"1.2.1","url":"https://cdn.test/s.exe","signature":"s"})"));
    const std::string closed = closed_url("/m.json");
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::string outcome;
        std::vector<RawServer*> not_asked;
    };
    // As the rows fix it: a 204, a body that is not JSON, or a manifest without the target
    // platform ends the check at once; a connection failure is remembered over a later 404;
    // failing statuses alone give the generic text; a missing url is remembered until a later
    // endpoint yields a release; an equal version gives nothing; a 302 without Location counts as
    // a status answer; an ftp endpoint is passed over for the next.
    const Case cases[] = {
        {"204 ends the check", {none->url("/m"), ok->url("/m")}, "nothing", {ok.get()}},
        {"the remembered failure wins", {closed, not_found->url("/m")}, "error sending request for url (" + closed + ")", {}},
        {"statuses only", {not_found->url("/m"), failing->url("/m")}, "Could not fetch a valid release JSON from the remote", {}},
        {"not JSON ends the check", {html->url("/m"), ok->url("/m")},
         "error decoding response body for url (" + html->url("/m") + ")", {ok.get()}},
        {"trailing data", {trailing->url("/m")}, "error decoding response body for url (" + trailing->url("/m") + ")", {}},
        {"a later release forgets the failure", {not_release->url("/m"), ok->url("/m")}, "offered 1.3.0", {}},
        {"reader failure remembered", {not_release->url("/m"), not_found->url("/m")},
         "the `url` field was not set on the updater response", {}},
        {"platform choice ends the check", {other_platform->url("/m"), ok->url("/m")},
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object",
         {ok.get()}},
        {"not newer", {old->url("/m")}, "nothing", {}},
        {"a redirect without a Location is an answer", {nowhere->url("/m")},
         "Could not fetch a valid release JSON from the remote", {}},
        {"not a URL after templating", {"https://{{target}}:99999/x"}, "invalid port number", {}},
        {"scheme neither http nor https", {"ftp://127.0.0.1/m", ok->url("/m")}, "offered 1.3.0", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> before;
        for (auto* s : c.not_asked) before.push_back(s->requests().size());
        EXPECT_EQ(outcome(check(facility(c.endpoints))), c.outcome) << c.name;
        for (std::size_t i = 0; i < c.not_asked.size(); ++i)
            EXPECT_EQ(c.not_asked[i]->requests().size(), before[i]) << c.name << ": a later endpoint was asked";
    }
    // With the ftp endpoint alone there is nothing after it, so its own builder error is the
    // outcome.
    EXPECT_EQ(outcome(check(facility({"ftp://127.0.0.1/m"}))), "builder error for url (ftp://127.0.0.1/m)");
}

TEST_F(UpdateServer, RedirectsUpToTenAreFollowed) {
    // /r/N answers with a redirect to /r/N-1; /r/0 with the manifest.
    RawServer chain([](RawConnection& c) {
        while (auto req = c.read_request()) {
            // The number after "/r/" counts the redirects left: odd numbers answer 302, even ones
            // 307, and each connection serves one request before the handler returns.
            int n = std::stoi(req->target.substr(3));
            if (n == 0) c.send(answer(200, "OK", kManifest));
            else c.send(answer(n % 2 ? 302 : 307, "Redirect", "", fmt::format("Location: /r/{}\r\n", n - 1)));
            return;
        }
    });
    // From /r/10 it takes ten redirects to reach /r/0, and all are followed.
    EXPECT_EQ(outcome(check(facility({chain.url("/r/10")}))), "offered 1.3.0");
    for (const auto& req : chain.requests()) {
        EXPECT_EQ(req.method, "GET");
        // The method stays GET across both 302 and 307, and no hop adds a Referer.
        EXPECT_FALSE(req.header("referer"));
    }
    // The eleventh is not followed; the next endpoint is tried.
    EXPECT_EQ(outcome(check(facility({chain.url("/r/11")}))),
              "error following redirect for url (" + chain.url("/r/0") + ")");
    // From /r/11 the eleventh redirect would lead to /r/0, the URL the failure above names; with a
    // working endpoint after it the check still gets the offer.
    auto ok = serving(answer(200, "OK", kManifest));
    EXPECT_EQ(outcome(check(facility({chain.url("/r/11"), ok->url("/m")}))), "offered 1.3.0");
}

TEST_F(UpdateServer, HttpsIsVerified) {
    const auto& pki = lv::test::shared_pki();
    lv::test::HttpServer good(pki.good), wrong(pki.wrong_host), untrusted(pki.untrusted);
    for (auto* s : {&good, &wrong, &untrusted}) {
        s->http().Get("/m", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kManifest, "application/json");
        });
        s->start();
    }
    EXPECT_EQ(outcome(check(facility({good.url("/m")}))), "offered 1.3.0");
    // Only the good server's certificate is accepted: the other two fail at sending, naming their
    // URL, and listing good after either of them still yields the offer.
    for (auto* bad : {&wrong, &untrusted}) {
        EXPECT_EQ(outcome(check(facility({bad->url("/m")}))),
                  "error sending request for url (" + bad->url("/m") + ")");
        EXPECT_EQ(outcome(check(facility({bad->url("/m"), good.url("/m")}))), "offered 1.3.0");
    }
}

TEST_F(UpdateServer, NoRedirectFromHttpsToPlainHttp) {
    // A manifest in the clear could be swapped on the way; it is not even asked for.
    auto plain = serving(answer(200, "OK", kManifest));
    const std::string target = plain->url("/m");
    lv::test::HttpServer tls(lv::test::shared_pki().good);
    // The TLS server answers only with a redirect to the plain-HTTP server.
    tls.http().Get("/m", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    tls.start();
    EXPECT_EQ(outcome(check(facility({tls.url("/m")}))), "error sending request for url (" + target + ")");
    // The failure names the plain target, yet the plain server records no request: the redirect is
    // refused before it is followed.
    EXPECT_TRUE(plain->requests().empty());
}

TEST_F(UpdateServer, CredentialsGoOutAsBasicAuthorizationOnly) {
    auto server = serving(answer(404, "Not Found", ""));
    const std::string url = server->url("/m");
    // The credentials are percent-encoded in the URL: us%20er:p%40ss goes out decoded as the Basic
    // credentials us er:p@ss, and the request target carries only the path.
    const std::string with_user = "http://us%20er:p%40ss@" + url.substr(7);
    EXPECT_EQ(outcome(check(facility({with_user}))), "Could not fetch a valid release JSON from the remote");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/m");
    EXPECT_EQ(server->requests()[0].header("authorization"), "Basic " + test::base64("us er:p@ss"));
    // Failure texts never show them.
    const std::string closed = closed_url("/m");
    // The failure text names the closed URL without user and password.
    auto r = check(facility({"http://user:secret@" + closed.substr(7)}));
    EXPECT_EQ(outcome(r), "error sending request for url (" + closed + ")");
}

TEST_F(UpdateServer, RunningVersionGoesIntoTheUrlEncoded) {
    auto server = serving(answer(204, "No Content", ""));
    // current_version appears in both path and query, the already encoded %7b%7barch%7d%7d must
    // come through unchanged instead of being read as a placeholder, and 1.3.0-beta.2+5 shows '+'
    // going out as %2B; target and bundle_type become windows and nsis.
    auto f = facility({server->url("/u/{{current_version}}?v={{current_version}}&t={{target}}&k={{bundle_type}}&x=%7b%7barch%7d%7d")});
    f.program.running_version = *sys::read_version_text("1.3.0-beta.2+5");
    EXPECT_EQ(outcome(check(f)), "nothing");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/u/1.3.0-beta.2%2B5?v=1.3.0-beta.2%2B5&t=windows&k=nsis&x=%7b%7barch%7d%7d");
}

TEST_F(UpdateServer, ProxyOnlyFromTheEnvironment) {
    lv::test::RecordingProxy proxy;
    auto server = serving(answer(200, "OK", kManifest));
    // HTTP_PROXY routes the plain-HTTP request through the recording proxy, which sees the
    // absolute URL as its request target.
    env_.set("HTTP_PROXY", proxy.url());
    EXPECT_EQ(outcome(check(facility({server->url("/m")}))), "offered 1.3.0");
    ASSERT_EQ(proxy.entries().size(), 1u);
    EXPECT_EQ(proxy.entries()[0].target, server->url("/m"));
    // In a CGI environment no proxy is used at all.
    env_.set("REQUEST_METHOD", "GET");
    // With REQUEST_METHOD set the same HTTP_PROXY is ignored: the proxy keeps its one entry and
    // the server sees a second, direct request.
    EXPECT_EQ(outcome(check(facility({server->url("/m")}))), "offered 1.3.0");
    EXPECT_EQ(proxy.entries().size(), 1u);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(UpdateServer, OversizedManifestIsRefused) {
    // The notes alone are 1u << 20 = 1048576 bytes, so the body is over the default limit; raising
    // the limit to 2u << 20 = 2097152 bytes later lets the same body through.
    std::string big = R"({"version":"1.3.0","notes":")" + std::string(1u << 20, 'a') + R"(","url":"https://a.test/x","signature":"s"})";
    auto announced = serving(answer(200, "OK", big));
    auto f = facility({announced->url("/m")});
    EXPECT_EQ(outcome(check(f)), "error decoding response body for url (" + announced->url("/m") + ")");
    // Without an announced length it is cut off while it arrives.
    auto chunked = std::make_unique<RawServer>([&](RawConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // One chunk whose hex size is the whole body, then the terminating zero-size chunk.
        c.send(fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", big.size(), big));
    });
    EXPECT_EQ(outcome(check(facility({chunked->url("/m")}))),
              "error decoding response body for url (" + chunked->url("/m") + ")");
    // f still lists the announced-length server, so this repeats that check with a bound above the
    // body size.
    f.limits.max_manifest_bytes = 2u << 20;
    EXPECT_EQ(outcome(check(f)), "offered 1.3.0");
}

TEST_F(UpdateServer, SilentServersAreGivenUp) {
    RawServer silent([](RawConnection& c) {
        // silent reads the request and never answers; stalls sends the head and the first bytes of
        // a 100-byte body, then nothing more. Both hold the connection until the server stops.
        if (c.read_request()) c.wait_for_stop();
    });
    RawServer stalls([](RawConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\"");
        c.wait_for_stop();
    });
    auto f = facility({silent.url("/m")});
    // With a one-second stall bound, the silent server fails at sending and the stalled body fails
    // at decoding.
    f.limits.stall_timeout = std::chrono::seconds(1);
    EXPECT_EQ(outcome(check(f)), "error sending request for url (" + silent.url("/m") + ")");
    f.settings.endpoints = {stalls.url("/m")};
    EXPECT_EQ(outcome(check(f)), "error decoding response body for url (" + stalls.url("/m") + ")");
}

class PackageDownload : public UpdateServer {
protected:
    // The key and its folder are made once for the suite and deleted after it, the key first since
    // it was made inside the folder.
    static void SetUpTestSuite() {
        dir_ = new lv::test::TempDir();
        key_ = new test::MinisignKey(test::MinisignKey::make(dir_->path() / "k"));
    }
    static void TearDownTestSuite() {
        delete key_;
        delete dir_;
    }
    // Builds an update whose signature is the suite key's signature of the exact package text;
    // legacy is passed on to sign, and the tests below run both values.
    AvailableUpdate update(const std::string& url, const std::string& package, bool legacy = false) {
        AvailableUpdate u;
        u.version = "1.3.0";
        u.download_url = lv::net::parse_url(url)->href();
        u.signature = test::base64(key_->sign(package, legacy));
        u.facility.settings.pubkey = key_->pub_text();
        return u;
    }
    // Records each progress call in order: the chunk size in chunks and the announced total, if
    // any, in announced.
    struct Progress {
        std::vector<std::uint64_t> chunks;
        std::vector<std::optional<std::uint64_t>> announced;
        ProgressCallback callback() {
            return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
                chunks.push_back(n);
                announced.push_back(total);
            };
        }
        std::uint64_t sum() const {
            std::uint64_t s = 0;
            for (auto c : chunks) s += c;
            return s;
        }
    };
    static inline lv::test::TempDir* dir_ = nullptr;
    static inline test::MinisignKey* key_ = nullptr;
};

std::string as_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST_F(PackageDownload, ReportsEveryChunkAndVerifies) {
    // 3u << 20 bytes after the two-byte head, large enough that the callback fires more than once.
    const std::string package = "MZ" + std::string(3u << 20, '\x42');
    auto server = serving(answer(200, "OK", package));
    for (bool legacy : {false, true}) {
        Progress p;
        auto r = download(update(server->url("/s.exe"), package, legacy), p.callback());
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(as_text(*r), package);
        EXPECT_GT(p.chunks.size(), 1u);
        EXPECT_EQ(p.sum(), package.size());
        // The server sends Content-Length, so every call announces the full size.
        for (auto a : p.announced) EXPECT_EQ(a, package.size());
    }
    const auto req = server->requests().back();
    EXPECT_EQ(req.header("accept"), "application/octet-stream");
    EXPECT_EQ(req.header("user-agent"), std::string(kUpdaterUserAgent));
    // The package is asked for whole: a binary Accept and no Range header.
    EXPECT_FALSE(req.header("range"));
}

TEST_F(PackageDownload, AnnouncedLengthOnlyWhenItReadsAsANumber) {
    const std::string package = "MZ package body";
    struct Case {
        std::string head;
        std::optional<std::uint64_t> announced;
    };
    // The announced total comes only from a Content-Length that reads as a number: a leading '+'
    // and a trailing space still give 15, while a chunked or close-delimited body announces
    // nothing.
    const Case cases[] = {
        {"Transfer-Encoding: chunked\r\n", std::nullopt},
        {"Content-Length: +15\r\n", 15},
        {"Connection: close\r\n", std::nullopt},
        {"Content-Length: 15 \r\n", 15},
    };
    for (const auto& c : cases) {
        RawServer server([&](RawConnection& conn) {
            if (!conn.read_request()) return;
            // Only the chunked case gets chunk framing, and Connection: close is added unless the
            // head already is that line.
            std::string body = c.head.starts_with("Transfer") ? fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", package.size(), package) : package;
            conn.send("HTTP/1.1 200 OK\r\n" + c.head + (c.head.starts_with("Connection") ? "" : "Connection: close\r\n") + "\r\n" + body);
        });
        Progress p;
        auto r = download(update(server.url("/s.exe"), package), p.callback());
        ASSERT_TRUE(r) << c.head << r.error().text;
        EXPECT_EQ(as_text(*r), package);
        for (auto a : p.announced) EXPECT_EQ(a, c.announced) << c.head;
    }
}

TEST_F(PackageDownload, NonNumericLengthIsRefusedByTheClient) {
    // curl will not read a response whose Content-Length is not a number, so such a download fails
    // instead of going on without an announced length.
    const std::string package = "MZ package body";
    auto server = serving("HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\n" + package);
    Progress p;
    auto r = download(update(server->url("/s.exe"), package), p.callback());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "error sending request for url (" + server->url("/s.exe") + ")");
    // No chunk is reported, since the response is refused before its body.
    EXPECT_TRUE(p.chunks.empty());
}

// Error statuses fail before any progress, and the text takes the standard reason for the code
// instead of the server's: 404 with reason Nope reads 404 Not Found, and 599 reads <unknown status
// code>. A changed last byte is caught by the signature after progress, and a body shorter than
// its Content-Length fails in decoding.
TEST_F(PackageDownload, FailuresAndTheirTexts) {
    const std::string package = "MZ the real package";
    auto not_found = serving(answer(404, "Nope", "missing"));
    auto odd = serving(answer(599, "Whatever", ""));
    auto tampered = serving(answer(200, "OK", "MZ the real packagf"));
    auto cut = serving("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nMZ short");
    // Content-Length 536870913 is one more than 512u << 20; it is refused with no progress
    // reported.
    auto huge = serving("HTTP/1.1 200 OK\r\nContent-Length: 536870913\r\nConnection: close\r\n\r\nMZ");
    const std::string closed = closed_url("/s");
    struct Case {
        std::string url;
        std::string text;
        bool progress;
    };
    const Case cases[] = {
        {not_found->url("/s"), "`Download request failed with status: 404 Not Found`", false},
        {odd->url("/s"), "`Download request failed with status: 599 <unknown status code>`", false},
        {tampered->url("/s"), "The signature verification failed", true},
        {cut->url("/s"), "error decoding response body", true},
        {huge->url("/s"), "error decoding response body", false},
        {closed, "error sending request for url (" + closed + ")", false},
    };
    for (const auto& c : cases) {
        Progress p;
        auto r = download(update(c.url, package), p.callback());
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().text, c.text) << c.url;
        EXPECT_EQ(!p.chunks.empty(), c.progress) << c.url;
    }
}

// The signature is checked as the chunks arrive; every outcome is still the one the whole package
// gives, each answered only after the transfer has ended, and a failed transfer answers as such.
TEST_F(PackageDownload, CheckedAsItArrivesAnswersAsTheWholePackage) {
    std::string package = "MZ" + std::string(3u << 20, '\0');
    for (std::size_t i = 2; i < package.size(); ++i) package[i] = static_cast<char>((i * 131 + 7) % 251);
    // flipped() copies the package and toggles bit 0x20 of one byte, so the copy differs from the
    // signed package in exactly that byte.
    auto flipped = [&](std::size_t at) {
        std::string p = package;
        p[at] ^= 0x20;
        return p;
    };
    // short_package drops the last 1000 bytes; served whole it is a complete but wrong package,
    // served under the full Content-Length it is a cut transfer.
    const std::string short_package = package.substr(0, package.size() - 1000);
    auto good = serving(answer(200, "OK", package));
    auto first = serving(answer(200, "OK", flipped(0)));
    auto middle = serving(answer(200, "OK", flipped(package.size() / 2)));
    auto last = serving(answer(200, "OK", flipped(package.size() - 1)));
    auto shorter = serving(answer(200, "OK", short_package));
    auto cut = serving("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                       "\r\nConnection: close\r\n\r\n" + short_package);
    auto chunked = serving("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                           fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", package.size(), package));
    const std::string failed = "The signature verification failed";
    test::MinisignKey other = test::MinisignKey::make(dir_->path() / "other");
    struct Case {
        const char* name;
        const RawServer* server;
        std::uint64_t max_bytes;
        std::string pub_text;  // empty: the signing key's
        bool other_key;
        std::string text;      // empty: the package is accepted
        // reported is the progress sum the case must reach, or the upper limit when max_bytes is
        // below the package size.
        std::uint64_t reported;
    };
    const std::uint64_t size = package.size();
    // A cut transfer answers with the transfer error even when the key text is also broken, and a
    // chunked body over max_package_bytes fails in decoding whatever the key.
    const Case cases[] = {
        {"good", good.get(), 512u << 20, "", false, "", size},
        {"first byte changed", first.get(), 512u << 20, "", false, failed, size},
        {"middle byte changed", middle.get(), 512u << 20, "", false, failed, size},
        {"last byte changed", last.get(), 512u << 20, "", false, failed, size},
        {"complete but shorter", shorter.get(), 512u << 20, "", false, failed, short_package.size()},
        {"signed with another key", good.get(), 512u << 20, "", true,
         "The signature was created with a different key than the one provided", size},
        {"key text broken", good.get(), 512u << 20, "!bad", false, "Invalid symbol 33, offset 0.", size},
        {"cut short", cut.get(), 512u << 20, "", false, "error decoding response body", short_package.size()},
        {"cut short, key text broken", cut.get(), 512u << 20, "!bad", false, "error decoding response body",
         short_package.size()},
        {"larger than the bound, unannounced", chunked.get(), 1u << 20, "!bad", false,
         "error decoding response body", 1u << 20},
    };
    for (bool legacy : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, legacy ? "legacy" : "prehashed"));
            auto u = update(c.server->url("/s.exe"), package, legacy);
            if (c.other_key) u.signature = test::base64(other.sign(package, legacy));
            if (!c.pub_text.empty()) u.facility.settings.pubkey = c.pub_text;
            u.facility.limits.max_package_bytes = c.max_bytes;
            Progress p;
            auto r = download(u, p.callback());
            if (c.text.empty()) {
                ASSERT_TRUE(r) << r.error().text;
                EXPECT_EQ(as_text(*r), package);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().text, c.text);
            }
            // More than one chunk is reported in every case, the failing ones included.
            EXPECT_GT(p.chunks.size(), 1u);
            // Below the package size, progress may stop at or before the bound, so only an upper
            // limit is checked.
            if (c.max_bytes < size) EXPECT_LE(p.sum(), c.reported);
            else EXPECT_EQ(p.sum(), c.reported);
        }
    }
}

TEST_F(PackageDownload, RedirectsAndEmptyBodies) {
    const std::string package = "MZ via redirect";
    RawServer server([&](RawConnection& c) {
        auto req = c.read_request();
        if (!req) return;
        if (req->target == "/final") c.send(answer(200, "OK", package));
        else if (req->target == "/empty") c.send(answer(200, "OK", ""));
        else {
            // Same countdown as the check test, with 301 and a last hop from /r/0 to /final.
            int n = std::stoi(req->target.substr(3));
            c.send(answer(301, "Moved", "", n == 0 ? "Location: /final\r\n" : fmt::format("Location: /r/{}\r\n", n - 1)));
        }
    });
    Progress p;
    // /r/9 takes ten redirects to reach /final, and all are followed.
    auto r = download(update(server.url("/r/9"), package), p.callback());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(as_text(*r), package);
    // /r/10 needs eleven; the eleventh, to /final, is refused and named. A null progress callback
    // is accepted.
    auto eleven = download(update(server.url("/r/10"), package), nullptr);
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().text, "error following redirect for url (" + server.url("/final") + ")");

    Progress none;
    // An empty body signed as the empty text is accepted as an empty package, with no progress
    // call.
    auto empty = download(update(server.url("/empty"), ""), none.callback());
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(none.chunks.empty());
}

}  // namespace
}  // namespace lv::updater
