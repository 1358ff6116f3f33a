// The WebView2 adapter against a double of the WebView2 interfaces it uses: the view it makes, the
// page files it serves, where it lets the view go, the page calls and events it carries, the keys
// it takes, and the view it makes again when the runtime loses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/src/sys/wide_text.hpp"
#include "shell/tests/webview2_double.hpp"
#include "shell/tests/win32_test_support.hpp"
#include "shell/win32/view_host.hpp"
#include "shell/win32/webview.hpp"

namespace lv::shell {
namespace {

namespace wv = lv::shell::test_webview2;
using sys::narrow_lossy;
using sys::widen;

// The channel key the page script puts before each message; a message with a different
// 32-character key is refused just like one with no key.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// Served with index.html only, so it is the policy expected in that page's Content-Security-Policy
// header; app.js gets none.
constexpr const char* kPolicy = "default-src 'self'";
const std::wstring kOrigin = widen(kWebViewOrigin);

// One page call as the adapter handed it to on_call; the reply is kept so a test can answer it
// later, answer it twice, or drop it.
struct Call {
    std::string text;
    bool local;
    std::shared_ptr<Reply> reply;
};

// Each test starts with a fresh double, and the adapter's jobs wait in `queue` until drain() runs
// them, as the window's thread would.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override { wv::reset(); }

    // The double answers environment and controller creation at once, so create's ready callback
    // has run before create returns; if it has not, that is reported as the error rather than left
    // as an empty result. The parent handle is only ever compared with wv::parent().
    std::expected<std::unique_ptr<WebView>, std::string> make(HWND parent = reinterpret_cast<HWND>(0x1234),
                                                             RECT bounds = {6, 6, 424, 734}) {
        WebViewSetup s;
        s.parent = parent;
        s.bounds = bounds;
        // Expected back from wv::background() as a=255, r=0x0a, g=0x0e, b=0x17.
        s.ground = RGB(0x0a, 0x0e, 0x17);
        s.user_data = L"Z:\\tmp\\данные\\webview";
        s.start_path = "index.html";
        s.document_script = "/* bridge */";
        s.channel_key = kKey;
        // Both the empty path and "index.html" give the index page, which is why a request for the
        // bare origin is answered with it; any other path fails, and that message becomes the 404
        // body, e.g. "no page file for missing.png".
        s.serve = [](std::string_view path) -> std::expected<ServedFile, std::string> {
            if (path.empty() || path == "index.html") return ServedFile{"/index.html", "<p>страница</p>", "text/html", kPolicy};
            if (path == "app.js") return ServedFile{"/app.js", "let x = 1;", "text/javascript", ""};
            return std::unexpected("no page file for " + std::string(path));
        };
        // Records the call only; answering is left to the test through the stored reply.
        s.on_call = [this](std::string_view call, bool local, std::shared_ptr<Reply> reply) {
            calls.push_back({std::string(call), local, std::move(reply)});
        };
        // Jobs are held rather than run, so a test can see that nothing is made again from inside
        // the runtime's own event, before drain().
        s.post = [this](std::function<void()> job) { queue.push_back(std::move(job)); };
        // Read by the adapter when it decides whether to make a lost view again; tests flip it
        // between a report and drain().
        s.exiting = [this] { return exiting; };
        s.given_up = [this] { ++told; };
        std::optional<std::expected<std::unique_ptr<WebView>, std::string>> got;
        WebView::create(reinterpret_cast<CreateWebViewEnvironment>(wv::create_environment_entry()), std::move(s),
                        [&](std::expected<std::unique_ptr<WebView>, std::string> r) { got = std::move(r); });
        if (!got) return std::unexpected(std::string("ready was not called"));
        return std::move(*got);
    }

    // The jobs handed to the window's thread, run there.
    void drain() {
        while (!queue.empty()) {
            // Moved out and popped before it runs, because the job may push onto the same deque.
            auto job = std::move(queue.front());
            queue.pop_front();
            job();
        }
    }

    // Parses each message the adapter posted since the last look; a message that is not valid JSON
    // throws and fails the test.
    std::vector<nlohmann::json> posted() {
        std::vector<nlohmann::json> out;
        for (const auto& m : wv::take_posted_json()) out.push_back(nlohmann::json::parse(narrow_lossy(m)));
        return out;
    }

    std::deque<std::function<void()>> queue;
    std::vector<Call> calls;
    bool exiting = false;
    int told = 0;  // how often the user was told the page is given up
};

TEST_F(WebViewTest, TheViewIsMadeInTheWindowWithItsSettingsOffAndTheBridgeBeforeThePage) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(wv::user_data_folder(), L"Z:\\tmp\\данные\\webview");
    EXPECT_EQ(wv::parent(), reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(wv::document_scripts(), std::vector<std::wstring>{L"/* bridge */"});
    EXPECT_EQ(wv::navigated(), kOrigin + L"index.html");
    const auto s = wv::settings();
    EXPECT_FALSE(s.context_menus);
    EXPECT_FALSE(s.dev_tools);
    EXPECT_FALSE(s.status_bar);
    EXPECT_FALSE(s.zoom_control);
    EXPECT_FALSE(s.browser_accelerator_keys) << "F5, Ctrl+R, Ctrl+P and Ctrl+F are not the page's";
    EXPECT_TRUE(s.non_client_regions) << "the title bar's drag region is the view's own";
    EXPECT_TRUE(wv::visible());
    EXPECT_EQ(wv::bounds().right, 424);
    // Every request of the view comes to the adapter, none goes to the network.
    EXPECT_EQ(wv::resource_filters(), std::vector<std::wstring>{L"*"});

    (*view)->set_bounds({6, 6, 600, 900});
    EXPECT_EQ(wv::bounds().bottom, 900);
    // Destroys the adapter, which must close its controller.
    view->reset();
    EXPECT_TRUE(wv::closed());
}

TEST_F(WebViewTest, TheViewShowsThePagesGroundBeforeTheFirstNavigation) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    const auto b = wv::background();
    ASSERT_TRUE(b.set) << "no white view at start";
    // Alpha 255 means an opaque ground; the colour is the setup's `ground`.
    EXPECT_EQ(std::tie(b.a, b.r, b.g, b.b), std::make_tuple(255, 0x0a, 0x0e, 0x17));
    EXPECT_TRUE(b.before_navigation);
}

TEST_F(WebViewTest, AnOlderRuntimeWithoutTheLaterInterfacesStillShowsThePage) {
    struct Case {
        const char* what;
        bool regions, background, keys;
    } cases[] = {{"no non-client regions: the page script's drag call serves", false, true, true},
                 {"no default background", true, false, true},
                 {"no setting for the browser's keys", false, true, false}};
    for (const auto& c : cases) {
        wv::reset();
        wv::offer_non_client_regions(c.regions);
        wv::offer_default_background(c.background);
        wv::offer_browser_accelerator_keys(c.keys);
        auto view = make();
        ASSERT_TRUE(view) << c.what << ": " << view.error();
        EXPECT_EQ(wv::settings().non_client_regions, c.regions) << c.what;
        EXPECT_EQ(wv::background().set, c.background) << c.what;
        // When the setting is offered the adapter turns it off (false); when it is not offered the
        // double keeps its default true, hence the negation.
        EXPECT_EQ(wv::settings().browser_accelerator_keys, !c.keys) << c.what;
        EXPECT_EQ(wv::navigated(), kOrigin + L"index.html") << c.what;
    }
}

// Query and fragment are ignored, %61 is decoded to 'a' before lookup, and only the exact origin
// is served: a host that merely begins with the origin's host, or the same host with a port, gets
// 403.
TEST_F(WebViewTest, PageFilesAreServedOnTheOriginWithTheirTypeAndPolicyAndEverythingElseIsRefused) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    struct Case {
        std::wstring uri;
        int status;
        std::wstring headers;
        std::string body;
    } cases[] = {
        {kOrigin, 200, L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'", "<p>страница</p>"},
        {kOrigin + L"index.html?from=tray#top", 200,
         L"Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'", "<p>страница</p>"},
        {kOrigin + L"%61pp.js", 200, L"Content-Type: text/javascript", "let x = 1;"},
        {kOrigin + L"missing.png", 404, L"Content-Type: text/plain", "no page file for missing.png"},
        {L"https://example.com/app.js", 403, L"Content-Type: text/plain", "not the page's origin"},
        {L"http://lvapp.localhost.example.com/app.js", 403, L"Content-Type: text/plain", "not the page's origin"},
        {L"http://lvapp.localhost:8080/app.js", 403, L"Content-Type: text/plain", "not the page's origin"},
    };
    // Every request is answered, refused ones included, so none falls through to the network.
    for (const auto& c : cases) {
        auto r = wv::request(c.uri);
        ASSERT_TRUE(r.answered) << narrow_lossy(c.uri);
        EXPECT_EQ(r.status, c.status) << narrow_lossy(c.uri);
        EXPECT_EQ(r.headers, c.headers) << narrow_lossy(c.uri);
        EXPECT_EQ(r.body, c.body) << narrow_lossy(c.uri);
    }
}

TEST_F(WebViewTest, NavigationLeavesTheOriginNeverAndNoWindowOpens) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    struct Case {
        std::wstring uri;
        bool cancelled;
    } cases[] = {
        {kOrigin + L"index.html", false},
        {kOrigin, false},
        {L"https://example.com/", true},
        {L"http://lvapp.localhost.example.com/", true},
        {L"file:///C:/Users/me/picture.png", true},
        {L"javascript:alert(1)", true},
    };
    // Navigation within the origin goes ahead; other hosts, file: and javascript: addresses are
    // cancelled.
    for (const auto& c : cases) EXPECT_EQ(wv::navigation_cancelled(c.uri), c.cancelled) << narrow_lossy(c.uri);
    // New windows are handled for every address, the origin's own included, so no window ever
    // opens.
    EXPECT_TRUE(wv::new_window_handled(L"https://example.com/"));
    EXPECT_TRUE(wv::new_window_handled(kOrigin + L"index.html"));
}

// A page message is "key id json", each part separated by one space; the JSON after the id is
// handed on unchanged.
TEST_F(WebViewTest, PageCallsWithTheKeyAreTakenAndAnsweredByPostedJson) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    const std::wstring key = widen(kKey);
    wv::post_from_page(kOrigin + L"index.html", key + L" a1-b.1 {\"kind\":\"invoke\",\"name\":\"status\"}");
    wv::post_from_page(kOrigin + L"index.html", key + L" a1-b.2 {\"kind\":\"invoke\",\"name\":\"имя\"}");
    // Without the key, with a key of its own, or with a malformed id: not the page script's.
    for (const std::wstring& text : std::vector<std::wstring>{L"a1-b.3 {}", L"ffffffffffffffffffffffffffffffff a1-b.3 {}", key + L" A! {}",
                                    key + L"  {}", key})
        wv::post_from_page(kOrigin, text);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "{\"kind\":\"invoke\",\"name\":\"status\"}");
    // The message's source is on the origin, so the call is marked local.
    EXPECT_TRUE(calls[0].local);
    EXPECT_EQ(calls[1].text, "{\"kind\":\"invoke\",\"name\":\"имя\"}");

    // Answers go from any thread through the window's queue, once each.
    calls[0].reply->resolve("{\"b\":1,\"a\":[2]}");
    // Ignored: each reply answers once, and the first answer wins.
    calls[0].reply->reject("late");
    calls[1].reply->reject("отказано");
    // Nothing is posted until the window's queue runs.
    EXPECT_TRUE(wv::take_posted_json().empty());
    drain();
    auto got = posted();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (nlohmann::json{{"id", "a1-b.1"}, {"ok", true}, {"text", "{\"b\":1,\"a\":[2]}"}}));
    // A rejection's text is sent as a JSON string ("\"отказано\""), while a resolution's text goes
    // through as given.
    EXPECT_EQ(got[1], (nlohmann::json{{"id", "a1-b.2"}, {"ok", false}, {"text", "\"отказано\""}}));

    // A call nobody answers is answered as dropped, so the page's promise does not hang.
    wv::post_from_page(kOrigin, key + L" a1-b.4 {}");
    ASSERT_EQ(calls.size(), 3u);
    // Releases the last reference to the reply without answering it; the drop is then answered
    // through the queue.
    calls.pop_back();
    drain();
    got = posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["text"], "\"the call was dropped\"");
}

TEST_F(WebViewTest, ACallFromAnotherOriginIsMarkedSoAndNoAnswerReachesAForeignPage) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    const std::wstring key = widen(kKey);
    wv::post_from_page(L"https://example.com/", key + L" x.1 {\"kind\":\"invoke\",\"name\":\"status\"}");
    ASSERT_EQ(calls.size(), 1u);
    // The source is another host, so the call still reaches on_call but marked not local.
    EXPECT_FALSE(calls[0].local);

    // The page went elsewhere meanwhile: its answers and events are dropped.
    wv::set_source(L"https://example.com/");
    calls[0].reply->resolve("null");
    drain();
    EXPECT_TRUE(wv::take_posted_json().empty());
    (*view)->run_script("window.__lvShellEmit('tray', \"connect\");");
    EXPECT_TRUE(wv::take_scripts_run().empty());
    // Scripts are run only while the top document is on the origin.
    EXPECT_FALSE((*view)->on_page_origin());
}

TEST_F(WebViewTest, EventsAreRunInThePageOfTheOrigin) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE((*view)->on_page_origin());
    (*view)->run_script("window.__lvShellEmit && window.__lvShellEmit(\"tray\", \"connect\");");
    EXPECT_EQ(wv::take_scripts_run(),
              std::vector<std::wstring>{L"window.__lvShellEmit && window.__lvShellEmit(\"tray\", \"connect\");"});
}

// The error names the stage that failed and carries its HRESULT in hex, e.g.
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) appears as 0x80070002.
TEST_F(WebViewTest, AnEnvironmentOrControllerThatCannotBeMadeIsReportedWithTheSystemsReason) {
    struct Case {
        HRESULT environment, controller;
        std::string what;
    } cases[] = {
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, "the web view environment: "},
        {S_OK, E_ACCESSDENIED, "the web view controller: "},
    };
    for (const auto& c : cases) {
        wv::reset(c.environment, c.controller);
        auto view = make();
        ASSERT_FALSE(view);
        EXPECT_TRUE(view.error().starts_with(c.what)) << view.error();
        char code[16];
        // Picks the environment's code when that failed, else the controller's, formatted as the
        // adapter's message shows it.
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(FAILED(c.environment) ? c.environment : c.controller));
        EXPECT_NE(view.error().find(code), std::string::npos) << view.error();
    }
}

// Browser exit or a second hang makes a new environment and view; a render exit reloads; one hang
// and a GPU exit do nothing.
TEST_F(WebViewTest, AViewWhoseProcessIsGoneShowsThePageAgainFromTheWindowsQueue) {
    struct Case {
        const char* what;
        std::vector<wv::ProcessFailure> reports;
        int environments, controllers, reloads;
    } cases[] = {
        {"the browser process ended: a new environment and view", {wv::ProcessFailure::BrowserExited}, 2, 2, 0},
        {"the page's process ended: the page loaded again", {wv::ProcessFailure::RenderExited}, 1, 1, 1},
        {"the page hangs once: a busy moment, left alone", {wv::ProcessFailure::RenderUnresponsive}, 1, 1, 0},
        {"the page keeps hanging: a new view",
         {wv::ProcessFailure::RenderUnresponsive, wv::ProcessFailure::RenderUnresponsive}, 2, 2, 0},
        {"the GPU process ended: the runtime's own to make again", {wv::ProcessFailure::GpuExited}, 1, 1, 0},
    };
    const std::wstring key = widen(kKey);
    for (const auto& c : cases) {
        wv::reset();
        calls.clear();
        auto view = make();
        ASSERT_TRUE(view) << c.what << ": " << view.error();
        for (auto r : c.reports) wv::fail_process(r);
        // The runtime's event only queues the recovery; nothing is made until the queue runs.
        EXPECT_EQ(wv::environments_made(), 1) << c.what << ": not from within the runtime's own event";
        drain();
        EXPECT_EQ(wv::environments_made(), c.environments) << c.what;
        EXPECT_EQ(wv::controllers_made(), c.controllers) << c.what;
        EXPECT_EQ(wv::reloads(), c.reloads) << c.what;
        // Cases that make no new view have nothing more to check.
        if (c.controllers == 1) continue;
        // Made again as at first: the same folder and window, the bridge before the page, the
        // browser's keys off, and page calls carried.
        EXPECT_EQ(wv::controller_closes(), 1) << c.what;
        EXPECT_EQ(wv::user_data_folder(), L"Z:\\tmp\\данные\\webview") << c.what;
        EXPECT_EQ(wv::parent(), reinterpret_cast<HWND>(0x1234)) << c.what;
        // Counted since reset across both views: the bridge was added once to each.
        EXPECT_EQ(wv::document_scripts().size(), 2u) << c.what;
        EXPECT_EQ(wv::navigations(), 2) << c.what;
        EXPECT_EQ(wv::navigated(), kOrigin + L"index.html") << c.what;
        EXPECT_FALSE(wv::settings().browser_accelerator_keys) << c.what;
        wv::post_from_page(kOrigin + L"index.html", key + L" r.1 {\"kind\":\"invoke\",\"name\":\"status\"}");
        ASSERT_EQ(calls.size(), 1u) << c.what;
        calls[0].reply->resolve("true");
        drain();
        EXPECT_EQ(posted().size(), 1u) << c.what;

        // The new view's own failure is handled as the first one's.
        wv::fail_process(wv::ProcessFailure::RenderExited);
        drain();
        // The reload count was 0 before in each case that reaches here, so 1 shows the new view's
        // failure was handled.
        EXPECT_EQ(wv::reloads(), 1) << c.what;
    }
}

// Each loss as the runtime reports it, and how many views it costs when the view is made again.
struct Loss {
    const char* what;
    std::vector<wv::ProcessFailure> reports;
    int environments, reloads;  // made again per loss
};
const Loss kLosses[] = {
    {"the browser process ended", {wv::ProcessFailure::BrowserExited}, 1, 0},
    {"the page's process ended", {wv::ProcessFailure::RenderExited}, 0, 1},
    {"the page keeps hanging", {wv::ProcessFailure::RenderUnresponsive, wv::ProcessFailure::RenderUnresponsive}, 1, 0},
};

TEST_F(WebViewTest, AViewLostAgainAndAgainIsMadeAgainThriceThenGivenUpAndTheUserToldOnce) {
    for (const auto& c : kLosses) {
        wv::reset();
        told = 0;
        auto view = make();
        ASSERT_TRUE(view) << c.what << ": " << view.error();
        for (int loss = 1; loss <= 5; ++loss) {
            for (auto r : c.reports) wv::fail_process(r);
            drain();
            // Only the first three losses are answered: at loss 5 after browser exits,
            // environments_made is 1 + 3 * 1 = 4.
            const int made = std::min(loss, 3);
            EXPECT_EQ(wv::environments_made(), 1 + made * c.environments) << c.what << ", loss " << loss;
            EXPECT_EQ(wv::reloads(), made * c.reloads) << c.what << ", loss " << loss;
            // The user is told at loss 4 and not again at loss 5, so `told` stays 1.
            EXPECT_EQ(told, loss > 3 ? 1 : 0) << c.what << ", loss " << loss;
        }
    }
}

// Covers the exit beginning before the report and between the report and the queue; both must
// leave the view alone and show no box.
TEST_F(WebViewTest, AViewLostOnceTheExitHasBegunIsNotMadeAgain) {
    for (const auto& c : kLosses) {
        for (bool before_the_report : {true, false}) {
            wv::reset();
            told = 0;
            exiting = before_the_report;
            auto view = make();
            ASSERT_TRUE(view) << c.what << ": " << view.error();
            for (auto r : c.reports) wv::fail_process(r);
            exiting = true;  // else: begun between the report and the window's queue
            drain();
            EXPECT_EQ(wv::environments_made(), 1) << c.what;
            EXPECT_EQ(wv::controllers_made(), 1) << c.what;
            EXPECT_EQ(wv::reloads(), 0) << c.what;
            EXPECT_EQ(told, 0) << c.what << ": no box while the program ends";
            exiting = false;
        }
    }
}

// The view is destroyed while its recovery job still waits in the queue; that job must then make
// nothing.
TEST_F(WebViewTest, AViewClosedMeanwhileIsNotMadeAgain) {
    auto view = make();
    ASSERT_TRUE(view) << view.error();
    wv::fail_process(wv::ProcessFailure::BrowserExited);
    view->reset();
    drain();
    EXPECT_EQ(wv::environments_made(), 1);
    EXPECT_EQ(wv::controllers_made(), 1);
}

// The folder lies under LOCALAPPDATA as <id>\webview, not under the roaming APPDATA profile.
TEST(WebViewDataFolder, IsTheProgramsOwnInTheLocalApplicationDataAbsolute) {
    auto folder = web_view_data_folder("org.example.тест");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    wchar_t local[MAX_PATH] = {}, roaming[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH), 0u);
    EXPECT_EQ(folder->wstring(), (std::filesystem::path(local) / L"org.example.тест" / L"webview").wstring());
    EXPECT_FALSE(folder->wstring().starts_with(roaming)) << "not in the roaming profile";
}

// The explanation is added only for the environment's file-not-found and the loader's
// module-not-found, matched by stage and code whether or not the system's text is present; other
// codes and other stages come back unchanged.
TEST(WebViewFailure, AMissingRuntimeOrLoaderIsExplainedAfterTheSystemsReasonAndOtherFailuresAreLeftAsTheyAre) {
    const std::string runtime = "\n\n" + std::string(kNoWebViewRuntime);
    const std::string loader = "\n\n" + std::string(kNoWebViewLoader);
    struct Case {
        std::string why, after;
    } cases[] = {
        {"the web view environment: The system cannot find the file specified. (0x80070002)", runtime},
        {"the web view environment: error 0x80070002", runtime},
        {"the web view environment: Access is denied. (0x80070005)", ""},
        {"the web view controller: The system cannot find the file specified. (0x80070002)", ""},
        {"WebView2Loader.dll: The specified module could not be found. (0x8007007E)", loader},
        {"WebView2Loader.dll: error 0x8007007E", loader},
        {"WebView2Loader.dll: %1 is not a valid Win32 application. (0x800700C1)", ""},
        {"the page script: Unspecified error (0x80004005)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(explain_view_failure(c.why), c.why + c.after) << c.why;
}

// The view in the real window `main`, hosted as the front end hosts it.
class HostedViewTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        auto w = FramelessWindow::create(test_win32::main_config(), config::default_window_icon());
        ASSERT_TRUE(w) << w.error();
        window = *w;
        auto v = make(window->hwnd(), rect_of(window->view_area()));
        ASSERT_TRUE(v) << v.error();
        view = std::move(*v);
        host_view(*window, [this] { return view.get(); });
    }
    void TearDown() override {
        // The window goes first because its handlers still reach the view.
        window.reset();  // first: its handlers reach the view
        view.reset();
    }
    std::shared_ptr<FramelessWindow> window;
    std::unique_ptr<WebView> view;
};

RECT client_rect(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return r;
}
bool same(const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; }

TEST_F(HostedViewTest, ThePageFillsTheWindowsClientAreaAtEverySize) {
    EXPECT_TRUE(same(wv::bounds(), client_rect(window->hwnd())));
    // The configured 430 logical pixels at the window's scale, rounded; at 1.5 that is 645.
    EXPECT_EQ(wv::bounds().right - wv::bounds().left, int(430 * window->scale_factor() + 0.5));
    ASSERT_TRUE(window->set_size(520, 800));
    EXPECT_TRUE(same(wv::bounds(), client_rect(window->hwnd())));
    // The view sits at the client area's origin: there is no strip above or beside it.
    EXPECT_EQ(wv::bounds().left, 0);
    EXPECT_EQ(wv::bounds().top, 0);
}

TEST_F(HostedViewTest, TheKeyboardGoesIntoThePageWheneverTheWindowTakesIt) {
    // The foreground is the whole desktop's, so this test waits its turn with the other test
    // programs.
    test_win32::DesktopTurn turn;
    EXPECT_EQ(wv::take_focus_moves(), 0) << "nothing while the window is hidden";
    // Shown and brought to the front, as at start, by the tray and by a second launch.
    bring_to_front(*window);
    test_win32::pump();
    EXPECT_GE(wv::take_focus_moves(), 1) << "the page has the keyboard once the window is shown";

    // Another window takes the front, then ours comes back (a click on it, Alt+Tab).
    auto other = FramelessWindow::create(test_win32::main_config(), config::default_window_icon());
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->show());
    (void)(*other)->set_focus();
    test_win32::pump();
    (void)wv::take_focus_moves();
    ASSERT_TRUE(window->set_focus());
    test_win32::pump();
    EXPECT_GE(wv::take_focus_moves(), 1) << "again on each activation";

    // Hidden to the tray and shown again.
    ASSERT_TRUE(window->hide());
    test_win32::pump();
    (void)wv::take_focus_moves();
    bring_to_front(*window);
    test_win32::pump();
    EXPECT_GE(wv::take_focus_moves(), 1);
}

TEST_F(HostedViewTest, TheViewDrawsOnlyWhileTheWindowIsSeen) {
    test_win32::DesktopTurn turn;
    EXPECT_FALSE(wv::visible()) << "the window is made hidden";
    struct Step {
        const char* what;
        std::function<void()> act;
        bool visible;
    } steps[] = {
        {"shown", [&] { ASSERT_TRUE(window->show()); }, true},
        {"minimized", [&] { ASSERT_TRUE(window->minimize()); }, false},
        {"restored", [&] { ASSERT_TRUE(window->unminimize()); }, true},
        {"hidden to the tray", [&] { ASSERT_TRUE(window->hide()); }, false},
        {"brought back from the tray", [&] { bring_to_front(*window); }, true},
        {"maximized", [&] { ASSERT_TRUE(window->toggle_maximize()); }, true},
        {"minimized from maximized", [&] { ASSERT_TRUE(window->minimize()); }, false},
        {"restored to maximized", [&] { ASSERT_TRUE(window->unminimize()); }, true},
        {"minimized, then hidden", [&] { ASSERT_TRUE(window->minimize()); ASSERT_TRUE(window->hide()); }, false},
        {"shown while still minimized", [&] { ASSERT_TRUE(window->show()); }, false},
        {"restored at last", [&] { ASSERT_TRUE(window->unminimize()); }, true},
    };
    for (const auto& s : steps) {
        s.act();
        test_win32::pump();
        // Seen means visible and not minimized; "shown while still minimized" must stay unseen.
        EXPECT_EQ(window->is_visible() && !window->is_minimized(), s.visible) << s.what << ": the window itself";
        EXPECT_EQ(wv::visible(), s.visible) << s.what;
    }

    // A view made again while the window is in the tray stays out of sight there.
    ASSERT_TRUE(window->hide());
    test_win32::pump();
    // The view is lost while the window is in the tray; the new one must stay hidden but keep the
    // window's parent, bounds and start page.
    wv::fail_process(wv::ProcessFailure::BrowserExited);
    drain();
    ASSERT_EQ(wv::controllers_made(), 2);
    EXPECT_FALSE(wv::visible());
    EXPECT_EQ(wv::parent(), window->hwnd());
    EXPECT_TRUE(same(wv::bounds(), client_rect(window->hwnd())));
    EXPECT_EQ(wv::navigated(), kOrigin + L"index.html");
}

TEST_F(HostedViewTest, TheViewIsToldWhenTheWindowMoves) {
    (void)wv::take_position_notices();
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"a move by the page's call", [&] { ASSERT_TRUE(window->set_position(40, 30)); }},
        {"the system's move loop, before each step", [&] {
             // WM_MOVING is sent directly, as the system's move loop would send it before each
             // step.
             RECT r{};
             ::GetWindowRect(window->hwnd(), &r);
             ::SendMessageW(window->hwnd(), WM_MOVING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&r));
         }},
    };
    for (const auto& c : cases) {
        c.act();
        test_win32::pump();
        EXPECT_GE(wv::take_position_notices(), 1) << c.what;
    }
}

TEST_F(HostedViewTest, AltF4InTheViewClosesTheWindowAndTheViewKeepsNoOtherKeyOfTheWindows) {
    int close_requests = 0;
    // Cancels every close, so the window outlives each case and close requests can be counted.
    window->on_window_event([&](const WindowEvent& e) {
        if (e.kind != WindowEvent::Kind::CloseRequested) return;
        ++close_requests;
        e.prevent_close();  // as the back end does until the exit has begun: the page asks first
    });
    using K = wv::KeyKind;
    struct Case {
        const char* what;
        wv::Key key;
        bool handled;
        int closes;
    } cases[] = {
        {"Alt+F4", {K::SystemDown, VK_F4, true, false}, true, 1},
        {"Alt+F4 held: one close", {K::SystemDown, VK_F4, true, true}, true, 0},
        {"Alt+F4 let go", {K::SystemUp, VK_F4, true, false}, false, 0},
        {"F4 alone", {K::Down, VK_F4, false, false}, false, 0},
        {"F5: off by the setting, not by us", {K::Down, VK_F5, false, false}, false, 0},
        {"Ctrl+R", {K::Down, 'R', false, false}, false, 0},
        {"Alt+Space: the system's menu", {K::SystemDown, VK_SPACE, true, false}, false, 0},
    };
    for (const auto& c : cases) {
        close_requests = 0;
        EXPECT_EQ(wv::press(c.key), c.handled) << c.what;
        test_win32::pump();
        EXPECT_EQ(close_requests, c.closes) << c.what;
        ASSERT_TRUE(window->alive()) << c.what;
    }
}

TEST(WebViewLoader, NoLoaderBesideTheExecutableIsTheSystemsReason) {
    // With no loader in that folder, the error carries the system's module-not-found code after
    // the loader's name.
    auto entry = find_webview_loader(L"Z:\\no\\such\\folder");
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().starts_with("WebView2Loader.dll: ")) << entry.error();
    EXPECT_NE(entry.error().find("0x8007007E"), std::string::npos) << entry.error();
}

}  // namespace
}  // namespace lv::shell
