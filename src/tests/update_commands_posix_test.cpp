// The update commands against a local HTTPS update server, with packages signed by the real
// minisign tool. A successful installation ends the process, so it runs in a child of the test.
#include "src/update/update_commands.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "config/app_config.hpp"
#include "src/main/commands.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/child_dir.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "updater/settings.hpp"
#include "tests/support/minisign_keys.hpp"

namespace lv::update_commands {
namespace {

using updater::test::MinisignKey;

// What the fixture's server answers. Handlers read it under the fixture's mutex, so a test changes
// it while holding that lock.
struct Release {
    std::string manifest;          // the manifest's JSON text; empty: answer 204
    std::string package;           // the bytes served at /pkg.exe
    bool announce_length = true;   // false: chunked, no Content-Length
    // HTTP status for /pkg.exe; a test sets an error status to make the download fail.
    int package_status = 200;
};

// Per-test world: a scratch folder, a local HTTPS server using the shared test certificates, a
// signing key, and a fake app whose update settings point at that server. dir is declared first,
// so key and the constructor's paths can use it. The test thread and the server's handler threads
// share release and the hold state under mutex, and changed wakes waiters on both sides.
struct UpdateFixture {
    lv::test::ChildDir dir;
    lv::test::ScopedEnv env;
    lv::test::FakeApp app;
    // A fresh signing key for each fixture; its public text is what the app's update settings
    // trust.
    MinisignKey key = MinisignKey::make(dir / "key");
    lv::test::HttpServer server{lv::test::shared_pki().good};
    // Guards release, hold_package, package_requests and packages_in_turn.
    std::mutex mutex;
    std::condition_variable changed;
    Release release;
    bool hold_package = false;  // the package's answer waits until this is false again
    // Counts /pkg.exe requests. Each increment notifies changed, so start_two_at_once can wait for
    // two.
    int package_requests = 0;
    std::vector<std::string> packages_in_turn;  // when set, the n-th request is served the n-th of these

    UpdateFixture() {
        // The client trusts the test authority through SSL_CERT_FILE, and the proxy variables are
        // cleared so requests go straight to the local server. The temporary and winsim folders
        // are moved under dir, and the tests read back the winsim journal.
        env.set("SSL_CERT_FILE", lv::test::shared_pki().ca_cert.string());
        env.set("TMPDIR", (dir / "tmp").string());
        env.set("LV_WINSIM_STATE", (dir / "winsim").string());
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            env.unset(name);
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "winsim");
        // Logging goes to dir/app.log, which log() reads back line by line.
        sys::set_log_target(dir / "app.log");
        server.http().Get("/updates/windows-x86_64.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard hold(mutex);
            // An empty manifest gets a 204 answer with no body, which the commands treat as no
            // update on offer.
            if (release.manifest.empty()) {
                res.status = 204;
                return;
            }
            res.set_content(release.manifest, "application/json");
        });
        server.http().Get("/pkg.exe", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock hold(mutex);
            // The request number is taken before the wait. So the n-th arriving request gets the
            // n-th entry of packages_in_turn, whatever order the responses finish in. Past the end
            // of that list, the release's package is served.
            const auto request = static_cast<std::size_t>(++package_requests);
            changed.notify_all();
            // Blocks this handler while hold_package is true. The wait releases the lock, so the
            // test can clear the flag.
            changed.wait(hold, [this] { return !hold_package; });
            res.status = release.package_status;
            // Shared ownership keeps the body alive for the chunk provider, which runs after the
            // handler has returned.
            auto body = std::make_shared<std::string>(
                request <= packages_in_turn.size() ? packages_in_turn[request - 1] : release.package);
            if (release.announce_length) {
                res.set_content(*body, "application/octet-stream");
                return;
            }
            // Without announce_length the body goes out chunked, in pieces of at most 4096 bytes,
            // so the client sees no Content-Length.
            res.set_chunked_content_provider("application/octet-stream",
                                             [body](size_t offset, httplib::DataSink& sink) {
                                                 if (offset < body->size())
                                                     sink.write(body->data() + offset, std::min<size_t>(4096, body->size() - offset));
                                                 else
                                                     sink.done();
                                                 return true;
                                             });
        });
        server.start();
        // The endpoint keeps its {{target}} and {{arch}} placeholders. The manifest handler
        // answers only the filled-in path, so a working check shows they were filled.
        manage_settings({server.url("/updates/{{target}}-{{arch}}.json")});
    }

    // Replaces the managed update settings, always with the fixture's public key.
    void manage_settings(std::vector<std::string> endpoints) {
        updater::UpdateSettings settings;
        settings.endpoints = std::move(endpoints);
        settings.pubkey = key.pub_text();
        app.state().manage(std::make_shared<updater::UpdateSettings>(std::move(settings)));
    }

    // A release of `version` whose package is `package`, signed over `signed_bytes` (the package itself
    // unless a test wants a bad signature).
    void offer(const std::string& version, const nlohmann::json& notes, std::string package,
               std::optional<std::string> signed_bytes = std::nullopt) {
        // Signs signed_bytes instead of the package when it is given. That is how tests get a
        // signature that does not match the bytes served.
        const std::string signature = updater::test::base64(key.sign(signed_bytes.value_or(package), false));
        nlohmann::json manifest{{"version", version},
                                {"pub_date", "2026-12-01T10:00:00Z"},
                                {"platforms",
                                 {{"windows-x86_64", {{"url", server.url("/pkg.exe")}, {"signature", signature}}}}}};
        // A null notes value leaves the key out of the manifest entirely, unlike empty text.
        if (!notes.is_null()) manifest["notes"] = notes;
        std::lock_guard hold(mutex);
        release.manifest = manifest.dump();
        release.package = std::move(package);
    }

    // Sends one command through the app's invoke handler and waits for its reply. When none comes,
    // it returns a failed answer whose text is "<no answer>".
    lv::test::FakeReply::Answer call(std::string command) {
        auto sent = lv::test::invoke(app::invoke_handler, app, std::move(command));
        auto answer = sent.reply->wait();
        return answer ? *answer : lv::test::FakeReply::Answer{false, "<no answer>", 0};
    }
    std::vector<std::string> log() const { return lv::test::read_lines(dir / "app.log"); }
};

// An installer the hand-over recognises (it starts with "MZ"), of `size` bytes.
std::string installer_bytes(std::size_t size) {
    // Starts with "MZ" and fills the rest from a repeating letter pattern indexed by position. For
    // example, size 4 gives "MZcd", because index 2 maps to 'c'. Sizes below 2 still return "MZ".
    std::string bytes = "MZ";
    for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

TEST(CheckUpdate, AnswersTheOfferAsExactBytesAndLogsNothing) {
    struct Case {
        const char* what;
        std::string version;
        nlohmann::json notes;
        std::string answer;
    };
    // Answers are compared as exact text. A leading v is dropped from the version. Absent notes
    // give null, while empty notes stay "". The running version or an older one gives an all-null
    // offer with can_install false.
    const Case cases[] = {
        {"newer with notes", "1.3.0", "Исправлено: \"кавычки\", \\ и\nстроки",
         R"({"version":"1.3.0","notes":"Исправлено: \"кавычки\", \\ и\nстроки","can_install":true,"failed":false})"},
        {"newer without notes", "v1.2.2", nullptr, R"({"version":"1.2.2","notes":null,"can_install":true,"failed":false})"},
        {"empty notes stay a text", "2.0.0-beta.1", "", R"({"version":"2.0.0-beta.1","notes":"","can_install":true,"failed":false})"},
        {"the running version", "1.2.1", "same", R"({"version":null,"notes":null,"can_install":false,"failed":false})"},
        {"an older version", "1.2.0", "old", R"({"version":null,"notes":null,"can_install":false,"failed":false})"},
    };
    UpdateFixture f;
    for (const auto& c : cases) {
        f.offer(c.version, c.notes, installer_bytes(64));
        auto answer = f.call("check_update");
        EXPECT_TRUE(answer.ok) << c.what;
        EXPECT_EQ(answer.text, c.answer) << c.what;
    }
    {
        std::lock_guard hold(f.mutex);
        f.release.manifest.clear();  // 204: nothing offered
    }
    EXPECT_EQ(f.call("check_update").text, R"({"version":null,"notes":null,"can_install":false,"failed":false})");
    // Neither an offer nor the 204 answer wrote any log line.
    EXPECT_TRUE(f.log().empty());
}

TEST(CheckUpdate, FailuresAnswerFailedAndLogOneLine) {
    {
        // Settings without endpoints: the updater cannot be made, the answer has failed true, and
        // one log line carries the updater's own error. f only directs the log and supplies the
        // key.
        UpdateFixture f;
        lv::test::FakeApp no_endpoints;
        updater::UpdateSettings settings;
        settings.pubkey = f.key.pub_text();
        no_endpoints.state().manage(std::make_shared<updater::UpdateSettings>(settings));
        auto sent = lv::test::invoke(app::invoke_handler, no_endpoints, "check_update");
        EXPECT_EQ(sent.reply->wait()->text, R"({"version":null,"notes":null,"can_install":false,"failed":true})");
        EXPECT_EQ(f.log(), std::vector<std::string>{"обновления: апдейтер недоступен: Updater does not have any endpoints set."});
    }
    {
        UpdateFixture f;
        f.offer("1.3.0", nullptr, installer_bytes(64));
        lv::test::FakeApp unreachable;
        updater::UpdateSettings settings;
        // Port 1 on the loopback address is expected to refuse the connection, so the check itself
        // fails. The reason comes from the system, so only the log line's prefix, plus the fact
        // that some reason follows it, is checked.
        settings.endpoints = {"https://127.0.0.1:1/updates/{{target}}-{{arch}}.json"};
        settings.pubkey = f.key.pub_text();
        unreachable.state().manage(std::make_shared<updater::UpdateSettings>(settings));
        auto sent = lv::test::invoke(app::invoke_handler, unreachable, "check_update");
        EXPECT_EQ(sent.reply->wait()->text, R"({"version":null,"notes":null,"can_install":false,"failed":true})");
        const auto log = f.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with("обновления: проверка не удалась: ")) << log[0];
        EXPECT_GT(log[0].size(), std::string_view("обновления: проверка не удалась: ").size());
    }
}

// The running version the check compares with is the configuration's.
TEST(CheckUpdate, TheConfiguredVersionIsTheRunningOne) {
    UpdateFixture f;
    f.offer(std::string(config::kVersion), nullptr, installer_bytes(64));
    EXPECT_EQ(f.call("check_update").text, R"({"version":null,"notes":null,"can_install":false,"failed":false})");
}

// Each refusal here happens before any download: no offer, the same version, a manifest without a
// version, and no endpoints. None of them logs or emits progress.
TEST(InstallUpdate, RefusalsBeforeTheDownloadLogNothing) {
    UpdateFixture f;
    {
        std::lock_guard hold(f.mutex);
        f.release.manifest.clear();
    }
    EXPECT_EQ(f.call("install_update").text, "обновлений нет");
    f.offer("1.2.1", nullptr, installer_bytes(64));
    EXPECT_EQ(f.call("install_update").text, "обновлений нет");
    {
        std::lock_guard hold(f.mutex);
        // A manifest with no version makes the check itself fail, so the answer has ok false and
        // carries the check-failed prefix.
        f.release.manifest = R"({"notes":"no version"})";
    }
    auto broken = f.call("install_update");
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.text.starts_with("не удалось проверить обновление: ")) << broken.text;

    lv::test::FakeApp no_endpoints;
    updater::UpdateSettings settings;
    settings.pubkey = f.key.pub_text();
    no_endpoints.state().manage(std::make_shared<updater::UpdateSettings>(settings));
    auto sent = lv::test::invoke(app::invoke_handler, no_endpoints, "install_update");
    EXPECT_EQ(sent.reply->wait()->text, "апдейтер недоступен: Updater does not have any endpoints set.");

    EXPECT_TRUE(f.log().empty());
    EXPECT_TRUE(f.app.events().empty());
}

// Downloaded counts and totals of the update-progress events, each in emission order.
struct ProgressSeen {
    std::vector<std::uint64_t> downloaded;
    std::vector<std::uint64_t> totals;
};

// Each event must be update-progress with exactly two keys, downloaded first. ordered_json keeps
// the written key order, so begin() is the first key.
ProgressSeen progress_of(lv::test::FakeApp& app) {
    ProgressSeen seen;
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, "update-progress");
        auto payload = nlohmann::ordered_json::parse(event.payload);
        EXPECT_EQ(payload.begin().key(), "downloaded") << event.payload;
        EXPECT_EQ(payload.size(), 2u) << event.payload;
        seen.downloaded.push_back(payload["downloaded"].get<std::uint64_t>());
        seen.totals.push_back(payload["total"].get<std::uint64_t>());
    }
    return seen;
}

TEST(InstallUpdate, BadSignatureAfterProgressAsARunningSum) {
    struct Case {
        const char* what;
        bool announce_length;
        std::size_t size;
    };
    // 300000 bytes sent with a Content-Length and 50000 sent chunked, so the expected totals are
    // that length or 0.
    const Case cases[] = {{"announced length", true, 300'000}, {"chunked, no length", false, 50'000}};
    for (const auto& c : cases) {
        UpdateFixture f;
        // The signature covers other bytes, so the download runs to the end and verification then
        // fails.
        f.offer("1.3.0", "notes", installer_bytes(c.size), std::string("something else"));
        {
            std::lock_guard hold(f.mutex);
            f.release.announce_length = c.announce_length;
        }
        auto answer = f.call("install_update");
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_TRUE(answer.text.starts_with("не удалось поставить обновление: ")) << answer.text;
        EXPECT_EQ(f.log(), std::vector<std::string>{"обновления: ставим 1.3.0"}) << c.what;

        const auto seen = progress_of(f.app);
        ASSERT_FALSE(seen.downloaded.empty()) << c.what;
        // Counts rise strictly (sorted, with no equal neighbours) and end at the full size. So
        // each event carries the running sum, not the size of one chunk.
        EXPECT_TRUE(std::is_sorted(seen.downloaded.begin(), seen.downloaded.end())) << c.what;
        EXPECT_EQ(std::adjacent_find(seen.downloaded.begin(), seen.downloaded.end()), seen.downloaded.end()) << c.what;
        EXPECT_EQ(seen.downloaded.back(), c.size) << c.what;
        // The total is the announced length, or 0 when the response was chunked.
        const std::uint64_t total = c.announce_length ? c.size : 0;
        EXPECT_TRUE(std::all_of(seen.totals.begin(), seen.totals.end(), [&](auto t) { return t == total; })) << c.what;
    }
}

TEST(InstallUpdate, DownloadStatusFailureSendsNoEvent) {
    UpdateFixture f;
    f.offer("1.3.0", nullptr, installer_bytes(1000));
    {
        std::lock_guard hold(f.mutex);
        f.release.package_status = 404;
    }
    // A 404 on the package ends the installation before any byte is counted. No progress event
    // goes out, yet the installing line for 1.3.0 is already in the log.
    auto answer = f.call("install_update");
    EXPECT_TRUE(answer.text.starts_with("не удалось поставить обновление: ")) << answer.text;
    EXPECT_TRUE(f.app.events().empty());
    EXPECT_EQ(f.log(), std::vector<std::string>{"обновления: ставим 1.3.0"});
}

// Starts two installations and holds both downloads open until both requests are in, so they overlap.
struct TwoInstallations {
    lv::test::Sent first, second;
};

// Sets hold_package before the two calls, so neither response can start. It then waits up to 60
// seconds for both requests to arrive, clears the flag, and wakes the held handlers.
TwoInstallations start_two_at_once(UpdateFixture& f) {
    {
        std::lock_guard hold(f.mutex);
        f.hold_package = true;
    }
    TwoInstallations calls{lv::test::invoke(app::invoke_handler, f.app, "install_update"),
                           lv::test::invoke(app::invoke_handler, f.app, "install_update")};
    {
        std::unique_lock hold(f.mutex);
        // The predicate is rechecked each time a handler notifies after counting its request.
        const bool both = f.changed.wait_for(hold, std::chrono::seconds(60), [&] { return f.package_requests == 2; });
        EXPECT_TRUE(both) << "package requests: " << f.package_requests;
        f.hold_package = false;
    }
    f.changed.notify_all();
    return calls;
}

// Nothing stops a second call while one runs: each checks, logs, downloads with its own running
// count and verifies. The two packages differ in length, so each call's events are told apart by the
// length its response announced.
TEST(InstallUpdate, TwoCallsAtOnceEachDownloadWithTheirOwnCount) {
    UpdateFixture f;
    // Different sizes let each call's events be grouped by their total. Both fail verification,
    // because the manifest's signature is over other bytes.
    const std::size_t sizes[] = {300'000, 120'000};
    f.offer("1.3.0", nullptr, installer_bytes(sizes[0]), std::string("something else"));
    {
        std::lock_guard hold(f.mutex);
        f.packages_in_turn = {installer_bytes(sizes[0]), installer_bytes(sizes[1])};
    }
    auto calls = start_two_at_once(f);
    for (auto* sent : {&calls.first, &calls.second}) {
        auto answer = sent->reply->wait();
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(answer->text.starts_with("не удалось поставить обновление: ")) << answer->text;
    }
    EXPECT_EQ(f.log(), (std::vector<std::string>{"обновления: ставим 1.3.0", "обновления: ставим 1.3.0"}));
    EXPECT_EQ(f.package_requests, 2);

    const auto seen = progress_of(f.app);
    // Groups events by total and checks that each group rises strictly to its own length, so the
    // two downloads did not share one count.
    for (const std::size_t size : sizes) {
        std::vector<std::uint64_t> counts;
        for (std::size_t i = 0; i < seen.totals.size(); ++i)
            if (seen.totals[i] == size) counts.push_back(seen.downloaded[i]);
        ASSERT_FALSE(counts.empty()) << size;
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << size;
        EXPECT_EQ(std::adjacent_find(counts.begin(), counts.end()), counts.end()) << size;
        EXPECT_EQ(counts.back(), size) << "a count of its own ends at its own package's length";
    }
    EXPECT_TRUE(std::all_of(seen.totals.begin(), seen.totals.end(),
                            [&](auto t) { return t == sizes[0] || t == sizes[1]; }));
}

// Two verified packages handed over at once: the first hand-over to start its installer ends the
// process, and the other's with it, wherever that one was. What it wrote is never an installer cut
// short under the installer's own name.
TEST(InstallUpdate, TwoHandOversAtOnceLeaveNoInstallerCutShort) {
    // The threadsafe style starts the child by running the test binary again, which suits a
    // process that already has the server's threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UpdateFixture f;
    const std::string package = installer_bytes(4'000'000);
    f.offer("1.3.0", nullptr, package);
    // Exit code 0 together with the "both downloads open" text means a hand-over ended the child
    // after both downloads were under way. Reaching _Exit(9) would fail the expectation.
    EXPECT_EXIT(
        {
            auto calls = start_two_at_once(f);
            std::fprintf(stderr, "both downloads open\n");
            for (auto* sent : {&calls.first, &calls.second}) {
                auto answer = sent->reply->wait();
                std::fprintf(stderr, "answered: %s\n", answer ? answer->text.c_str() : "nothing");
            }
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(0), "both downloads open");
    // Compared whole, reported by length: the package is megabytes long.
    const auto whole = [&](const std::filesystem::path& path) {
        const std::string written = lv::test::read_text(path);
        EXPECT_TRUE(written == package) << path << " holds " << written.size() << " of " << package.size() << " bytes";
    };
    // The winsim journal records each ShellExecuteW call. The first call's file must hold the
    // whole package, and so must every file in tmp whose name ends in -installer.exe.
    const auto journal = winsim::read_journal(f.dir / "winsim", "ShellExecuteW");
    ASSERT_FALSE(journal.empty());
    whole(journal[0]["file"].get<std::string>());
    for (const auto& name : lv::test::tree(f.dir / "tmp"))
        if (name.ends_with("-installer.exe")) whole(f.dir / "tmp" / name);
    EXPECT_EQ(f.log(), (std::vector<std::string>{"обновления: ставим 1.3.0", "обновления: ставим 1.3.0"}));
}

// Elevation declined or the file blocked: the answer says so with the system's reason, and the
// program goes on (the child reaches its own exit, not the hand-over's code 0) with the shell's
// tray and guard, which only the clean-up before exit drops.
TEST(InstallUpdate, AnInstallerThatWillNotStartIsAnsweredAndTheProgramGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UpdateFixture f;
    f.offer("1.3.0", nullptr, installer_bytes(20'000));
    // Every ShellExecuteW call fails from here on, so the hand-over returns an error and the child
    // goes on to its own _Exit(9).
    winsim::fail_always(f.dir / "winsim", "ShellExecuteW");
    EXPECT_EXIT(
        {
            auto sent = lv::test::invoke(app::invoke_handler, f.app, "install_update");
            auto answer = sent.reply->wait();
            std::fprintf(stderr, "answered: %s; clean-ups: %d\n", answer ? answer->text.c_str() : "nothing",
                         f.app.cleanups());
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(9),
        "answered: не удалось поставить обновление: Operation canceled \\(os error 125\\); clean-ups: 0");
    // Exactly one attempt to start the installer was made.
    EXPECT_EQ(winsim::read_journal(f.dir / "winsim", "ShellExecuteW").size(), 1u);
}

TEST(InstallUpdate, SuccessHandsOverAndEndsTheProcessWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UpdateFixture f;
    const std::string package = installer_bytes(20'000);
    f.offer("1.3.0", "Новое", package);
    // The empty pattern leaves only exit code 0 to check; a successful hand-over never lets the
    // child reach _Exit(9).
    EXPECT_EXIT(
        {
            auto sent = lv::test::invoke(app::invoke_handler, f.app, "install_update");
            auto answer = sent.reply->wait();  // answered only when the installation failed
            std::fprintf(stderr, "answered: %s\n", answer ? answer->text.c_str() : "nothing");
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(0), "");
    const auto journal = winsim::read_journal(f.dir / "winsim", "ShellExecuteW");
    ASSERT_EQ(journal.size(), 1u);
    const std::string installer = journal[0]["file"].get<std::string>();
    // The installer was written under the redirected TMPDIR and holds the package bytes exactly.
    EXPECT_TRUE(installer.starts_with((f.dir / "tmp").string())) << installer;
    EXPECT_EQ(lv::test::read_text(installer), package);
    const auto log = f.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "обновления: ставим 1.3.0");
    // The log has no "--- выход ---" line: ending through the hand-over did not write it.
    EXPECT_EQ(std::count(log.begin(), log.end(), "--- выход ---"), 0);
}

}  // namespace
}  // namespace lv::update_commands
