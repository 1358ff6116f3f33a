#pragma once
// A stand-in for the desktop shell: records answers, events and the exit request, so the commands
// run and are checked without a display.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

class FakeApp : public shell::App {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit_all(std::string_view event, std::string payload_json) override {
        std::lock_guard hold(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    void exit(int code) override {
        if (on_exit) on_exit(code);
        std::lock_guard hold(mutex_);
        exit_codes_.push_back(code);
        changed_.notify_all();
    }
    void cleanup_before_exit() override {
        std::lock_guard hold(mutex_);
        ++cleanups_;
    }
    std::vector<std::string> process_args() override { return {"/opt/lumenvault/lumenvault-vpn"}; }
    shell::ManagedState& state() override { return state_; }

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
