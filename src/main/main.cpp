// The program's entry: registers the shell's components, builds the configuration and hands the
// main thread to the shell.
#include <optional>

#include "config/app_config.hpp"
#include "engine/src/sys/heap.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/process.hpp"
#include "shell/desktop.hpp"
#include "shell/fatal_report.hpp"
#include "src/main/commands.hpp"
#include "src/main/exit.hpp"
#include "src/main/main_platform.hpp"
#include "src/main/startup.hpp"
#include "src/main/tray.hpp"
#include "updater/settings.hpp"

namespace lv::app {
namespace {

constexpr size_t kConfigStack = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;

[[noreturn]] void fatal(const std::string& text) {
    shell::report_fatal(text);
    sys::end_process(kFatalExit);
}

std::expected<void, std::string> start_updater(const nlohmann::json& section, shell::ManagedState& state) {
    auto settings = updater::read_update_settings(section);
    if (!settings) return std::unexpected(settings.error());
    state.manage(std::make_shared<updater::UpdateSettings>(std::move(*settings)));
    return {};
}

std::expected<config::AppConfig, std::string> build_config_on_big_stack() {
    std::optional<std::expected<config::AppConfig, std::string>> built;
    const bool ran = run_on_own_stack(
        kConfigStack, [](void* out) { static_cast<decltype(built)*>(out)->emplace(config::build_config()); }, &built);
    if (!ran) fatal("unable to create thread with 8MiB stack");
    return std::move(*built);
}

}  // namespace

[[noreturn]] void app_main(int argc, char** argv) {
    shell::Builder builder;
    builder.single_instance(on_second_instance)
        .component("updater", start_updater)
        .setup([](shell::App& app) { return setup_app(app); })
        .invoke_handler(invoke_handler)
        // The session's end is a way out like the tray's "Выход": the system proxy must not outlive it.
        .session_end(graceful_quit)
        .exit_begun([] { return EXITING.load(); });

    auto config = build_config_on_big_stack();
    if (!config) fatal("не удалось создать конфигурацию приложения: " + config.error());

    auto ran = builder.run(std::move(*config), argc, argv);
    const std::string stop = "не удалось запустить приложение: " + (ran ? std::string("the shell ended") : ran.error());
    // Where set-up has already set the log (the shell failed after it), the reason stays there too.
    sys::log_line(stop);
    fatal(stop);
}

}  // namespace lv::app

int main(int argc, char** argv) {
    lv::sys::limit_heap_arenas();
    lv::app::app_main(argc, argv);
}
