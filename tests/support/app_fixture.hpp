#pragma once
// One test's back end: a fake shell holding a fresh AppState over a real Engine, the log in a
// temporary folder and the Windows stand-ins' own state folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/src/engine.hpp"
#include "engine/src/sys/log.hpp"
#include "src/main/app_state.hpp"
#include "src/main/commands.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::test {

struct AppFixture {
    TempDir dir;
    winsim::TestState winsim;
    FakeApp app;
    std::shared_ptr<app::AppState> state;

    AppFixture() {
        std::filesystem::create_directories(dir / "data");
        sys::set_log_target(dir / "data" / "app.log");
        state = std::make_shared<app::AppState>(engine::make_engine(core_dir(), dir / "data"), core_dir());
        app.state().manage(state);
    }

    // The real core launcher of the build, unless a test points elsewhere.
    static std::filesystem::path core_dir() { return std::filesystem::path(LV_BIN_DIR) / "core"; }

    std::vector<std::string> log() const { return read_lines(dir / "data" / "app.log"); }

    Sent send(std::string command, std::string_view args = "{}") {
        return invoke(app::invoke_handler, app, std::move(command), args);
    }

    // The answer of one call, waited for with a bound.
    FakeReply::Answer call(std::string command, std::string_view args = "{}") {
        auto sent = send(std::move(command), args);
        if (!sent.handled) return {false, "<not handled>", 0};
        auto answer = sent.reply->wait();
        return answer ? *answer : FakeReply::Answer{false, "<no answer>", 0};
    }

    void set_servers(std::vector<engine::Server> servers) { *state->servers.lock() = std::move(servers); }
};

}  // namespace lv::test
