#pragma once
// Everything of the program the user reaches outside the page: the tray icon and its menu, a second
// launch, and the close of the window `main`.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api.hpp"

namespace lv::app {

// The tray step of set-up: the four menu items, the menu, the icon with its two handlers.
std::expected<void, std::string> build_tray(shell::App& app);

void on_tray_menu_event(shell::App& app, std::string_view id);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
std::expected<void, std::string> emit_tray_event(shell::App& app, std::string_view id);
void show_main_window(shell::App& app);
void on_main_window_event(shell::Window& window, shell::App& app, const shell::WindowEvent& event);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace lv::app
