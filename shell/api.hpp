#pragma once
// What the program's back end needs of the desktop shell. Each of its front ends (GTK on Linux, Win32
// on Windows, over one core) implements it for the real window; tests of the commands implement it
// with a double, so the commands run without a display.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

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

// What happened to a window. A close request can be cancelled with prevent_close(); the close then
// does not happen.
struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
    Kind kind = Kind::CloseRequested;
    std::function<void()> prevent_close;  // set for CloseRequested only
};

// A window of the shell. Requests answer the shell's error when they cannot be carried out.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> unminimize() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
    // The handler runs on the main thread for every event of this window, as long as it exists.
    virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
};

// Shows, restores and focuses a window; each request is made even when an earlier one failed.
inline void bring_to_front(Window& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// An event of the tray icon itself (not of its menu).
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    Kind kind = Kind::Click;
    std::string id;  // the icon's id
    double x = 0, y = 0;  // the pointer, in screen coordinates
    Rect rect;            // the icon
    MouseButton button = MouseButton::Left;           // Click and DoubleClick
    MouseButtonState state = MouseButtonState::Up;    // Click only
};

class App;

struct TrayMenuItem {
    std::string id;
    std::string label;
};

// What the tray icon is made of. The shell keeps the icon until it ends.
struct TrayIcon {
    std::string id;
    std::vector<unsigned char> rgba;  // width * height * 4 bytes
    int width = 0, height = 0;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(App&, std::string_view item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// The application handle the commands get.
class App {
public:
    virtual ~App() = default;

    // Sends an event to the page of every window; a failure to send is ignored. Any thread.
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;

    // Ends the program with this code from any thread: the shell's clean-up runs, then the process ends.
    virtual void exit(int code) = 0;

    // The shell's own clean-up before the process ends (tray icon dropped, page released, windows
    // hidden), without ending it: the caller ends the process itself (the update hand-over).
    virtual void cleanup_before_exit() = 0;

    // The process's command-line arguments as recorded at start, the program's own path first.
    virtual std::vector<std::string> process_args() = 0;

    virtual ManagedState& state() = 0;

    // Start-up's needs of the shell. The defaults stand for a shell that has none of these.
    virtual std::string identifier() const { return {}; }
    // The executable's folder, and the current user's roaming data folder named by the identifier.
    virtual std::expected<std::filesystem::path, std::string> executable_dir() const {
        return std::unexpected(std::string("no executable folder"));
    }
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const {
        return std::unexpected(std::string("no data folder"));
    }
    // The configuration's default window icon: 16 x 16 RGBA, or empty when there is none.
    virtual std::vector<unsigned char> default_window_icon() const { return {}; }
    virtual std::shared_ptr<Window> get_window(std::string_view /*label*/) { return nullptr; }
    // Creates the menu items, the menu and the tray icon, in that order; the first failure is answered.
    virtual std::expected<void, std::string> build_tray(TrayIcon /*icon*/) {
        return std::unexpected(std::string("no tray in this shell"));
    }
};

// The single-instance guard's names (shell/instance_guard.hpp), by which the back end's set-up finds
// it too: its socket on Linux or its window's class on Windows, and the window's title.
inline constexpr std::string_view kGuardNameSuffix = "-sic";
inline constexpr std::string_view kGuardWindowTitleSuffix = "-siw";

// The guard window's class name and title, each UTF-16 with its terminating zero.
struct GuardWindowNames {
    std::u16string class_name;
    std::u16string title;
};

// The identifier is ASCII, so each byte is one UTF-16 unit.
inline GuardWindowNames guard_window_names(std::string_view identifier) {
    auto with_zero = [identifier](std::string_view suffix) {
        std::u16string out(identifier.begin(), identifier.end());
        out.append(suffix.begin(), suffix.end());
        out.push_back(u'\0');
        return out;
    };
    return {with_zero(kGuardNameSuffix), with_zero(kGuardWindowTitleSuffix)};
}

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
