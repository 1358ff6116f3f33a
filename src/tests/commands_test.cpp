/*
 * Tests the command dispatcher end to end through AppFixture. It covers exact command names, each
 * command's answer text, argument reading by key and type, refusal of deeply nested arguments,
 * status under the engine lock, connect's index and rights checks, a poisoned engine lock,
 * open_url's filtering, the app-state rule, the restart script's quoting and the OS version probe.
 * winsim's journal records which system tools ran, so a test can show that none did. Answers are
 * compared as whole strings, so key order and wording are part of what is checked.
 */
#include "src/main/commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "engine/src/sys/json.hpp"
#include "src/main/subscription.hpp"
#include "tests/support/app_fixture.hpp"

namespace lv::app {
namespace {

using test::AppFixture;

// The least a server needs to fill the list that connect indexes into: a name, an empty outbounds
// config and a loopback address.
engine::Server server_named(std::string name) {
    engine::Server s;
    s.name = std::move(name);
    s.config = R"({"outbounds":[]})";
    s.address = "127.0.0.1";
    return s;
}

TEST(Dispatcher, NamesMatchExactlyElseTheShellAnswers) {
    AppFixture f;
    // Changed case, blanks, typos and a trailing newline all miss, because names match byte for
    // byte; an unknown name is left to the shell, so it is neither handled nor answered.
    for (const char* name : {"Status", "STATUS", " status", "status ", "", "conect", "quit-app", "http\n"}) {
        auto sent = f.send(name);
        EXPECT_FALSE(sent.handled) << '"' << name << '"';
        EXPECT_FALSE(sent.reply->answered()) << '"' << name << '"';
    }
}

TEST(Dispatcher, EachCommandAnswersThroughTheCall) {
    // quit_app and restart_elevated end the process; they have tests of their own.
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        std::string text;
    };
    // The fixture starts with no servers, so connect with index 0 fails on the selection. hwid 5
    // fails at argument reading, before port 1 could matter. ftp is answered with the
    // no-connection text. check_update answers ok with failed true, while install_update fails.
    const Case cases[] = {
        {"status", "{}", true, R"({"state":"disconnected","mode":"proxy","elevated":false})"},
        {"open_url", R"({"url":"mailto:x@example.test"})", true, "null"},
        {"disconnect", "{}", true, "null"},
        {"connect", R"({"index":0,"tun":false})", false, "сервер не выбран"},
        {"load_subscription", R"({"url":"http://127.0.0.1:1/","hwid":5})", false,
         "invalid args `hwid` for command `load_subscription`: invalid type: integer `5`, expected a string"},
        {"http", "{}", false, "invalid args `request` for command `http`: command http missing required key request"},
        {"http", R"({"request":{"method":"GET"}})", false, "invalid args `request` for command `http`: missing field `url`"},
        {"http", R"({"request":{"url":"ftp://127.0.0.1/","method":"GET"}})", false,
         "нет соединения с сервером. Проверьте интернет."},
        {"check_update", "{}", true, R"({"version":null,"notes":null,"can_install":false,"failed":true})"},
        {"install_update", "{}", false, "апдейтер недоступен: the updater settings were not read at start"},
    };
    AppFixture f;
    for (const auto& c : cases) {
        // ok and text are checked separately, so a right text on the wrong side (success versus
        // failure) still fails the test.
        auto answer = f.call(c.command, c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.command << ": " << answer.text;
        EXPECT_EQ(answer.text, c.text) << c.command;
    }
    // check_update logs its failure; install_update does not.
    EXPECT_EQ(f.log(), std::vector<std::string>{"обновления: апдейтер недоступен: the updater settings were not read at start"});
}

TEST(Dispatcher, ArgumentsAreReadByKeyAndType) {
    // Every failure has the same frame: "invalid args `name` for command `cmd`: " followed by the
    // reason, as the cases below build it.
    const std::string index = "invalid args `index` for command `connect`: ";
    const std::string tun = "invalid args `tun` for command `connect`: ";
    struct Case {
        const char* command;
        const char* args;
        std::string failure;
    };
    // A u64 takes only a non-negative integer literal: 1e0 and 1.0 both read as floating point
    // `1.0`, and 18446744073709551616 (2^64, one past the u64 maximum) overflows into the float
    // 1.8446744073709552e+19.
    const Case cases[] = {
        {"connect", R"({"tun":false})", index + "command connect missing required key index"},
        {"connect", R"({"index":null,"tun":false})", index + "invalid type: null, expected u64"},
        {"connect", R"({"index":"1","tun":false})", index + "invalid type: string \"1\", expected u64"},
        {"connect", R"({"index":-1,"tun":false})", index + "invalid type: integer `-1`, expected u64"},
        {"connect", R"({"index":1.5,"tun":false})", index + "invalid type: floating point `1.5`, expected u64"},
        {"connect", R"({"index":1e0,"tun":false})", index + "invalid type: floating point `1.0`, expected u64"},
        {"connect", R"({"index":1.0,"tun":false})", index + "invalid type: floating point `1.0`, expected u64"},
        {"connect", R"({"index":18446744073709551616,"tun":false})",
         index + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"connect", R"({"index":[0],"tun":false})", index + "invalid type: sequence, expected u64"},
        {"connect", R"({"index":0})", tun + "command connect missing required key tun"},
        {"connect", R"({"index":0,"tun":null})", tun + "invalid type: null, expected a boolean"},
        {"connect", R"({"index":0,"tun":"true"})", tun + "invalid type: string \"true\", expected a boolean"},
        {"connect", R"({"index":0,"tun":1})", tun + "invalid type: integer `1`, expected a boolean"},
        {"load_subscription", R"({"hwid":"h"})",
         "invalid args `url` for command `load_subscription`: command load_subscription missing required key url"},
        {"load_subscription", R"({"url":null,"hwid":"h"})",
         "invalid args `url` for command `load_subscription`: invalid type: null, expected a string"},
        {"load_subscription", R"({"url":"u"})",
         "invalid args `hwid` for command `load_subscription`: command load_subscription missing required key hwid"},
        {"open_url", "{}", "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"open_url", R"({"url":{"href":"https://x.test"}})",
         "invalid args `url` for command `open_url`: invalid type: map, expected a string"},
    };
    AppFixture f;
    // With one server set, index 0 would name a real server, so each case here can fail only on
    // its arguments.
    f.set_servers({server_named("a")});
    for (const auto& c : cases) {
        auto answer = f.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(answer.text, c.failure) << c.command << " " << c.args;
    }
}

TEST(Dispatcher, ArgumentsACommandDoesNotTakeAreIgnored) {
    AppFixture f;
    // Unknown keys, even with values of wrong types, are not read at all, so the answers are the
    // same as with clean arguments.
    EXPECT_EQ(f.call("status", R"({"index":"x","app":1})").text,
              R"({"state":"disconnected","mode":"proxy","elevated":false})");
    EXPECT_EQ(f.call("disconnect", R"({"tun":"bad"})").text, "null");
    EXPECT_EQ(f.call("connect", R"({"index":0,"tun":false,"extra":[1,2]})").text, "сервер не выбран");
}

// Arguments nested thousands deep (a page can send them) end the program if anything copies or
// writes them: every command refuses them first, at the depth the JSON reader allows.
TEST(Dispatcher, ArgumentsNestedTooDeeplyAreRefusedBeforeAnyCommand) {
    AppFixture f;
    // A depth of 3 gives "[[[]]]", so 20'000 gives a value far past the reader's limit.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    for (const char* command : {"status", "open_url", "http", "connect", "load_subscription", "check_update"}) {
        const std::string key = std::string(command) == "http" ? "request" : "url";
        // The deep value sits under the key each command reads first, yet the refusal text names
        // no key: depth is checked before any argument is read.
        auto deep = f.call(command, "{\"" + key + "\":" + nested(20'000) + "}");
        EXPECT_FALSE(deep.ok) << command;
        EXPECT_EQ(deep.text, "invalid args for command `" + std::string(command) + "`: JSON nested too deeply");
    }
    // The reader's own limit still passes: the command reads the value and answers by its rules.
    auto shallow = f.call("http", "{\"request\":" + nested(sys::kMaxJsonDepth - 1) + "}");
    EXPECT_FALSE(shallow.ok);
    EXPECT_EQ(shallow.text, "invalid args `request` for command `http`: invalid length 1, expected struct Request");
}

TEST(Status, ReportsStateModeAndRightsInItsOrder) {
    AppFixture f;
    // Rights are checked anew at each call: flipping winsim's admin flag changes "elevated"
    // between two status calls.
    winsim::set_admin(f.winsim.path(), true);
    EXPECT_EQ(f.call("status").text, R"({"state":"disconnected","mode":"proxy","elevated":true})");
    {
        auto engine = f.state->engine->lock();
        // whole_traffic set to true is what status reports as mode "tun"; false gives "proxy".
        engine->whole_traffic = true;
        engine->status = engine::EngineStatus::Connected;
    }
    winsim::set_admin(f.winsim.path(), false);
    EXPECT_EQ(f.call("status").text, R"({"state":"connected","mode":"tun","elevated":false})");
    f.state->engine->lock()->status = engine::EngineStatus::Connecting;
    EXPECT_EQ(f.call("status").text, R"({"state":"connecting","mode":"tun","elevated":false})");
    // Reset to Disconnected before the fixture ends.
    f.state->engine->lock()->status = engine::EngineStatus::Disconnected;
}

TEST(Status, WaitsForTheEngineLockSoItNeverSeesAConnectInProgress) {
    AppFixture f;
    // The test takes the engine lock first and keeps it on the heap so that guard.reset() releases
    // it at a chosen point.
    auto guard = std::make_unique<sys::Mutex<engine::Engine>::Guard>(f.state->engine->lock());
    (*guard)->status = engine::EngineStatus::Connecting;
    std::string answer;
    // The caller blocks on the lock the test holds, so the Connecting state set under that lock
    // cannot be seen; only Connected, written before the release, can.
    std::thread caller([&] { answer = f.call("status").text; });
    (*guard)->status = engine::EngineStatus::Connected;
    guard.reset();
    caller.join();
    EXPECT_EQ(answer, R"({"state":"connected","mode":"proxy","elevated":false})");
    // One administrator check per call.
    EXPECT_EQ(winsim::read_journal(f.winsim.path(), "powershell").size(), 1u);
}

TEST(Connect, OutOfRangeIndexSelectsNoServer) {
    AppFixture f;
    EXPECT_EQ(f.call("connect", R"({"index":0,"tun":true})").text, "сервер не выбран");
    f.set_servers({server_named("a"), server_named("b")});
    // With two servers, 2 is the first index out of range, and 18446744073709551615 is the u64
    // maximum; both fail the same way as an empty list.
    for (const char* index : {"2", "3", "18446744073709551615"}) {
        auto answer = f.call("connect", std::string(R"({"tun":false,"index":)") + index + "}");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "сервер не выбран") << index;
    }
    // The engine was not touched: no tool ran.
    EXPECT_TRUE(winsim::read_journal(f.winsim.path()).empty());
}

TEST(Connect, WholeTrafficWithoutRightsIsRefusedByTheEngine) {
    AppFixture f;
    f.set_servers({server_named("a")});
    // The index is valid, so this text comes from the engine: whole traffic without administrator
    // rights is refused.
    EXPECT_EQ(f.call("connect", R"({"index":0,"tun":true})").text,
              "режим «весь трафик» требует запуска от имени администратора");
    // Mode already reads "tun" after the refused connect, while the state stays disconnected.
    EXPECT_EQ(f.call("status").text, R"({"state":"disconnected","mode":"tun","elevated":false})");
}

TEST(Connect, PoisonedEngineLockFailsEveryJobFromThenOn) {
    AppFixture f;
    f.set_servers({server_named("a")});
    // Throwing while the guard is held is what poisons the mutex; the throw is caught here so the
    // test goes on.
    try {
        auto engine = f.state->engine->lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(f.state->engine->is_poisoned());
    // The task number varies with how many tasks ran before, so only its digits are matched.
    const std::regex panicked(R"(task [0-9]+ panicked with message "PoisonError \{ \.\. \}")");
    // Two rounds show that the poison persists: a failed job does not clear it.
    for (int round = 0; round < 2; ++round) {
        auto connect = f.call("connect", R"({"index":0,"tun":false})");
        EXPECT_FALSE(connect.ok);
        EXPECT_TRUE(std::regex_match(connect.text, panicked)) << connect.text;
        auto disconnect = f.call("disconnect");
        EXPECT_FALSE(disconnect.ok);
        EXPECT_TRUE(std::regex_match(disconnect.text, panicked)) << disconnect.text;
    }
    auto status = f.call("status");
    EXPECT_FALSE(status.ok);
    // status answers the poison's text bare, without the "task N panicked" frame that connect and
    // disconnect carry.
    EXPECT_EQ(status.text, "PoisonError { .. }");
}

// The handler gets the parsed URL's serialisation, never the text as it came: a blank, a backslash
// or a missing slash would otherwise be read by the handler's own rules.
TEST(OpenUrl, OpensOnlyAbsoluteWebUrlsAsParsed) {
    AppFixture f;
    std::mutex mutex;
    std::vector<std::string> opened;
    // The opener records URLs instead of launching anything, so the cases can be checked against
    // what it was handed.
    set_url_opener([&](const std::string& url) {
        std::lock_guard hold(mutex);
        opened.push_back(url);
    });
    struct Case {
        std::string url;
        std::optional<std::string> opens;  // what the handler gets
    };
    const Case cases[] = {
        {"https://cabinet.example.test/cabinet.html#balance", "https://cabinet.example.test/cabinet.html#balance"},
        {"http://127.0.0.1:8080/a?b=1&c=^%20'\"x\"", "http://127.0.0.1:8080/a?b=1&c=^%20%27%22x%22"},
        {"HTTPS://Example.TEST/", "https://example.test/"},
        {"https://t.me/some_bot?start=abc", "https://t.me/some_bot?start=abc"},
        {"", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"mailto:user@example.test", std::nullopt},
        {"calc.exe", std::nullopt},
        {"/cabinet.html", std::nullopt},
        {"https://", std::nullopt},
        {"http://:80/", std::nullopt},
        {"https:///path", "https://path/"},
        {"https:example.test", "https://example.test/"},
        {" https://example.test/ ", "https://example.test/"},
        {"http:\\\\host\\share", "http://host/share"},
        {"http:/host", "http://host/"},
        {"https://example.test/\xE2\x80\xA8x", "https://example.test/%E2%80%A8x"},
        {"https://example.test/ && calc", "https://example.test/%20&&%20calc"},
        {"https://example.test/\nx", std::nullopt},
        {"https://example.test/\tx", std::nullopt},
        {"ms-settings:network", std::nullopt},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        auto answer = f.call("open_url", nlohmann::json{{"url", c.url}}.dump());
        // Every call answers ok and null, refused URLs included: a refusal shows only in what the
        // opener received.
        EXPECT_TRUE(answer.ok) << c.url;
        EXPECT_EQ(answer.text, "null") << c.url;
        if (c.opens) want.push_back(*c.opens);
    }
    // The opener is reset before comparing, so no later call writes into the local vector.
    set_url_opener(nullptr);
    // Comparing whole vectors checks order as well: URLs are opened in call order, and refused
    // URLs add no entry.
    EXPECT_EQ(opened, want);
}

TEST(AppStateRule, FirstStoredStateIsKeptAndALaterOneReleasedAtOnce) {
    AppFixture f;
    auto second_engine = engine::make_engine(AppFixture::core_dir(), f.dir / "data");
    std::weak_ptr<sys::Mutex<engine::Engine>> watch = second_engine;
    auto second = std::make_shared<AppState>(std::move(second_engine), f.dir / "other");
    std::weak_ptr<AppState> watch_state = second;
    // manage refuses a second AppState and returns false, keeping the one stored first.
    EXPECT_FALSE(f.app.state().manage(std::move(second)));
    // Both weak pointers expire at once, so neither the refused state nor its engine is kept
    // anywhere.
    EXPECT_TRUE(watch_state.expired());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(f.app.state().get<AppState>(), f.state);
}

TEST(RestartScript, DoublesEveryQuoteOfThePath) {
    // The path sits in single quotes, and the process id goes into Wait-Process so that the new
    // elevated process starts after this one ends or 40 seconds pass.
    EXPECT_EQ(restart_script(4242, "C:\\Program Files\\Lumenvault VPN\\app.exe"),
              "Wait-Process -Id 4242 -Timeout 40 -ErrorAction SilentlyContinue; Start-Process -FilePath "
              "'C:\\Program Files\\Lumenvault VPN\\app.exe' -Verb RunAs");
    EXPECT_EQ(restart_script(7, "C:\\O'Brien\u2018s\u2019\u201a\u201b\\a.exe"),
              "Wait-Process -Id 7 -Timeout 40 -ErrorAction SilentlyContinue; Start-Process -FilePath "
              "'C:\\O''Brien\u2018\u2018s\u2019\u2019\u201a\u201a\u201b\u201b\\a.exe' -Verb RunAs");
}

}  // namespace
}  // namespace lv::app

namespace lv::app {
namespace {

TEST(OsVersionProbe, AsPowerShellPrintsItElseTenPointZero) {
    test::AppFixture f;
    winsim::set_windows_version(f.winsim.path(), "10.0.22631.0");
    // os_version_probe is called directly rather than os_version, which keeps the first answer for
    // the whole process.
    EXPECT_EQ(os_version_probe(), "10.0.22631.0");
    winsim::fail_always(f.winsim.path(), "powershell");
    // A failing powershell run gives the fallback "10.0".
    EXPECT_EQ(os_version_probe(), "10.0");
    winsim::clear_failures(f.winsim.path(), "powershell");
    // The failure is cleared and the version set to empty, so the next probe covers a run that
    // succeeds but prints nothing.
    winsim::set_windows_version(f.winsim.path(), "");
    EXPECT_EQ(os_version_probe(), "10.0");  // printed nothing
}

}  // namespace
}  // namespace lv::app
