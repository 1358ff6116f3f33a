#include "src/main/tray.hpp"

#include "config/app_config.hpp"
#include "src/main/exit.hpp"

namespace lv::app {

std::expected<void, std::string> build_tray(shell::App& app) {
    shell::TrayIcon icon;
    icon.id = "main";
    icon.rgba = app.default_window_icon();
    if (icon.rgba.empty()) return std::unexpected(std::string("no default window icon for the tray"));
    icon.width = icon.height = 16;
    icon.tooltip = std::string(config::kProductName);
    icon.menu = {{"open", "Открыть"}, {"connect", "Подключиться"}, {"disconnect", "Отключиться"}, {"quit", "Выход"}};
    // The menu opens on the right button only; the left button shows the window.
    icon.menu_on_left_click = false;
    icon.on_menu_event = on_tray_menu_event;
    icon.on_icon_event = on_tray_icon_event;
    return app.build_tray(std::move(icon));
}

void on_tray_menu_event(shell::App& app, std::string_view id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "connect" || id == "disconnect") {
        (void)emit_tray_event(app, id);
    } else if (id == "quit") {
        graceful_quit(app);
    }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    // Press and release each show the window: the button's state is not looked at.
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left)
        show_main_window(app);
}

std::expected<void, std::string> emit_tray_event(shell::App& app, std::string_view id) {
    // The name is fixed and the payload a JSON text, so the shell has nothing to refuse.
    app.emit_all("tray", nlohmann::json(std::string(id)).dump());
    return {};
}

void show_main_window(shell::App& app) {
    if (auto window = app.get_window("main")) shell::bring_to_front(*window);
}

void on_main_window_event(shell::Window& window, shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (EXITING.load()) return;  // the exit has begun: the close goes ahead
    if (event.prevent_close) event.prevent_close();
    shell::bring_to_front(window);
    app.emit_all("close-requested", "null");
}

void on_second_instance(shell::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
    show_main_window(app);
}

}  // namespace lv::app
