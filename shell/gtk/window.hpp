#pragma once
// A window of the shell: a GTK window without a system frame holding the page's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"
#include "shell/page_restarts.hpp"

namespace lv::shell {

class ShellState;

// A window of the shell with its page's view.
class ShellWindow : public Window {
public:
    ShellWindow(ShellState& shell, std::string label, GtkWidget* window, WebKitWebView* view)
        : shell_(shell), label_(std::move(label)), window_(window), view_(view) {}
    std::string label() const override { return label_; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> unminimize() override;
    std::expected<void, std::string> set_focus() override;
    void on_window_event(std::function<void(const WindowEvent&)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    ShellState& shell() const { return shell_; }
    bool alive() const { return window_ != nullptr; }
    GtkWindow* gtk() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    void dispatch(const WindowEvent& e) {
        auto copy = handlers_;
        for (auto& h : copy) h(e);
    }
    void forget() {
        window_ = nullptr;
        view_ = nullptr;
    }

    GdkWindowState window_state = GdkWindowState(0);
    std::string page_url;        // what the view loads, at first and after its process ended
    PageRestarts page_restarts;
    // The last button press on the page: a drag or resize started from the page's script needs it.
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;

private:
    ShellState& shell_;
    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

// Creates the window and its view from the configuration, loads the page and shows it.
std::shared_ptr<ShellWindow> create_window(ShellState& shell, const config::WindowConfig& wc);

}  // namespace lv::shell
