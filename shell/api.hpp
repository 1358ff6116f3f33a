#pragma once
// What the program's back end needs of the desktop shell. The GTK shell implements it for the real
// window; tests of the commands implement it with a double, so the commands run without a display.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace lv::shell {

// One call of a back-end command from a page. Exactly one of resolve/reject takes effect, from any
// thread; later calls are ignored. An answer after the page is gone is dropped by the shell.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(std::string json_text) = 0;  // the answer, as JSON text
    virtual void reject(std::string failure) = 0;     // the failure text, shown by the page unchanged
};

// Values the shell keeps for the whole run, one per type. The first value stored for a type is
// kept; a later one is refused and released on the spot (its destructor runs before manage returns).
class ManagedState {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        {
            std::lock_guard hold(mutex_);
            auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), value);
            if (inserted) return true;
        }
        value.reset();
        return false;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard hold(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The application handle the commands get.
class App {
public:
    virtual ~App() = default;

    // Sends an event to the page of every window; a failure to send is ignored. Any thread.
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;

    // Ends the program with this code from any thread: the shell's clean-up runs, then the process ends.
    virtual void exit(int code) = 0;

    // Shows, restores and focuses the window `main`.
    virtual void show_main_window() = 0;

    // Runs a job on the event-loop (main) thread.
    virtual void run_on_main(std::function<void()> job) = 0;

    virtual ManagedState& state() = 0;
};

// A page's call: the command name and its arguments, one JSON object keyed by argument name.
struct Invocation {
    std::string command;
    nlohmann::json args;
    std::shared_ptr<Reply> reply;
};

// Called on the main thread for each call of a back-end command. Answers false, leaving the call
// untouched, when it does not know the command; the shell then rejects it with unknown_command_text.
// When it answers true it has taken the call over (the reply among it) and answers it itself.
using InvokeHandler = std::function<bool(App& app, Invocation& call)>;

// The shell's own failure texts: a command nobody handles, and an argument that is missing or of the
// wrong type (also the dispatcher's, which reads the arguments by the shell's rules).
inline std::string unknown_command_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}
inline std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace lv::shell
