// The application handle the program's commands get, and the shell's end, the same under every
// front end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "engine/src/sys/process.hpp"
#include "shell/events.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {
namespace {

// How long a thread other than the main one waits for the clean-up it asked the main thread for.
constexpr std::chrono::seconds kCleanupWait{3};

class ShellApp : public App {
public:
    explicit ShellApp(ShellCore& core) : core_(core) {}

    void emit_all(std::string_view event, std::string payload_json) override {
        auto script = event_script(event, payload_json);
        if (!script) return;
        core_.frontend->post([this, text = std::move(*script)] { core_.frontend->run_in_pages(text); });
    }
    void exit(int code) override {
        core_.exit_asked.store(true);
        core_.frontend->post([this, code] { core_.frontend->quit_loop(code); });
    }
    void cleanup_before_exit() override {
        if (core_.frontend->on_main_thread()) return run_cleanup(core_);
        // The windows and the tray belong to the main thread: the clean-up runs there, and this
        // thread waits a bounded time.
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        core_.frontend->post([this, done] {
            run_cleanup(core_);
            std::lock_guard hold(done->mutex);
            done->done = true;
            done->cv.notify_all();
        });
        std::unique_lock hold(done->mutex);
        done->cv.wait_for(hold, kCleanupWait, [&] { return done->done; });
    }
    std::vector<std::string> process_args() override { return core_.args; }
    ManagedState& state() override { return core_.managed; }

    std::string identifier() const override { return core_.config.identifier; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override { return core_.exe_dir; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return core_.frontend->app_data_dir(core_.config.identifier);
    }
    std::vector<unsigned char> default_window_icon() const override {
        return {core_.config.default_window_icon.begin(), core_.config.default_window_icon.end()};
    }
    std::shared_ptr<Window> get_window(std::string_view label) override { return core_.frontend->get_window(label); }
    std::expected<void, std::string> build_tray(TrayIcon icon) override {
        return core_.frontend->build_tray(*this, std::move(icon));
    }

private:
    ShellCore& core_;
};

}  // namespace

std::unique_ptr<App> make_app(ShellCore& core) { return std::make_unique<ShellApp>(core); }

bool exit_has_begun(const ShellCore& core) {
    return core.exit_asked.load() || core.cleaned.load() || (core.exit_begun && core.exit_begun());
}

void run_cleanup(ShellCore& core) {
    if (core.cleaned.exchange(true)) return;
    core.guard.reset();
    if (core.frontend) core.frontend->cleanup();
}

void end_process(ShellCore& core, int code) {
    run_cleanup(core);
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads of the program may still run: end without running static destructors; the
    // program's children (a hung tool among them) end with it.
    sys::end_process(code);
}

}  // namespace lv::shell
