#pragma once
// A stand-in for the desktop shell: records answers, events and the exit request, and what set-up
// asks of it, so the commands and start-up run and are checked without a display.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/api.hpp"

namespace lv::test {

using namespace std::chrono_literals;

// One page call's answer: the first resolve or reject wins, as the shell promises.
class FakeReply : public shell::Reply {
public:
    struct Answer {
        bool ok = false;
        std::string text;        // the JSON text, or the failure text
        std::uint64_t order = 0;  // when it came, among all answers of the process (1, 2, ...)
    };

    void resolve(std::string json_text) override { settle({true, std::move(json_text), 0}); }
    void reject(std::string failure) override { settle({false, std::move(failure), 0}); }

    // The answer, waiting for it at most `limit`; nothing when none came.
    std::optional<Answer> wait(std::chrono::milliseconds limit = 60s) {
        std::unique_lock hold(mutex_);
        changed_.wait_for(hold, limit, [&] { return answer_.has_value(); });
        return answer_;
    }
    bool answered() {
        std::lock_guard hold(mutex_);
        return answer_.has_value();
    }
    int answers() {
        std::lock_guard hold(mutex_);
        return calls_;
    }

private:
    void settle(Answer answer) {
        static std::atomic<std::uint64_t> answered{0};
        std::lock_guard hold(mutex_);
        ++calls_;
        answer.order = ++answered;
        if (!answer_) answer_ = std::move(answer);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    int calls_ = 0;
};

// What the shell double was asked, in order, as lines ("window.show", "emit tray {...}", "exit 0").
class Journal {
public:
    void add(std::string line) {
        std::lock_guard hold(mutex_);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> lines;  // read and cleared by a test once the work it checks is done

private:
    std::mutex mutex_;
};

class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(Journal& journal) : journal_(journal) {}
    std::string label() const override { return "main"; }
    std::expected<void, std::string> show() override { return step("show"); }
    std::expected<void, std::string> unminimize() override { return step("unminimize"); }
    std::expected<void, std::string> set_focus() override { return step("set_focus"); }
    void on_window_event(std::function<void(const shell::WindowEvent&)> h) override { handlers.push_back(std::move(h)); }

    // Delivers a close request; answers whether a handler cancelled it.
    bool request_close() {
        bool prevented = false;
        shell::WindowEvent e;
        e.kind = shell::WindowEvent::Kind::CloseRequested;
        e.prevent_close = [&] { prevented = true; };
        for (auto& h : handlers) h(e);
        return prevented;
    }
    std::vector<std::function<void(const shell::WindowEvent&)>> handlers;
    bool failing = false;

private:
    std::expected<void, std::string> step(const char* what) {
        journal_.add(std::string("window.") + what);
        if (failing) return std::unexpected(std::string("refused"));
        return {};
    }
    Journal& journal_;
};

// The one shell double: the commands' answers, events and exit, and set-up's folders, window and tray.
class FakeApp : public shell::App {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit_all(std::string_view event, std::string payload_json) override {
        j.add("emit " + std::string(event) + " " + payload_json);
        std::lock_guard hold(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    void exit(int code) override {
        if (on_exit) on_exit(code);
        j.add("exit " + std::to_string(code));
        std::lock_guard hold(mutex_);
        exit_codes_.push_back(code);
        changed_.notify_all();
    }
    void cleanup_before_exit() override {
        j.add("cleanup");
        std::lock_guard hold(mutex_);
        ++cleanups_;
    }
    std::vector<std::string> process_args() override { return {"/opt/lumenvault/lumenvault-vpn"}; }
    shell::ManagedState& state() override { return state_; }
    std::string identifier() const override { return "net.lumenvault.vpn"; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override {
        if (exe_dir.empty()) return std::unexpected(std::string("unknown"));
        return exe_dir;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        if (data_dir.empty()) return std::unexpected(std::string("unknown"));
        return data_dir;
    }
    std::vector<unsigned char> default_window_icon() const override { return icon; }
    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        return label == "main" ? window : nullptr;
    }
    std::expected<void, std::string> build_tray(shell::TrayIcon tray_icon) override {
        j.add("build_tray");
        tray = std::move(tray_icon);
        if (!tray_error.empty()) return std::unexpected(tray_error);
        return {};
    }

    std::vector<Event> events() {
        std::lock_guard hold(mutex_);
        return events_;
    }
    std::vector<int> exit_codes() {
        std::lock_guard hold(mutex_);
        return exit_codes_;
    }
    int cleanups() {
        std::lock_guard hold(mutex_);
        return cleanups_;
    }
    bool wait_for_exit(std::chrono::milliseconds limit = 60s) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return !exit_codes_.empty(); });
    }

    // Runs inside exit(), on the thread that asked for it (a test can end a child process there).
    std::function<void(int)> on_exit;

    // Set-up's side, set by its tests; unknown folders answer a failure.
    Journal j;
    std::filesystem::path exe_dir, data_dir;
    std::vector<unsigned char> icon = std::vector<unsigned char>(1024, 255);
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(j);
    std::optional<shell::TrayIcon> tray;
    std::string tray_error;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    shell::ManagedState state_;
    std::vector<Event> events_;
    std::vector<int> exit_codes_;
    int cleanups_ = 0;
};

// Sends one call through the handler as the page would: the command and its arguments as JSON text.
struct Sent {
    bool handled = false;
    std::shared_ptr<FakeReply> reply;
};

template <class Handler>
Sent invoke(Handler& handler, FakeApp& app, std::string command, std::string_view args_json = "{}") {
    auto reply = std::make_shared<FakeReply>();
    shell::Invocation call{std::move(command), nlohmann::json::parse(args_json), reply};
    const bool handled = handler(app, call);
    return {handled, reply};
}

}  // namespace lv::test
