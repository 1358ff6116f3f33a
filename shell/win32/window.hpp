#pragma once
// A window of the shell on Windows: the frameless window and the page's web view in it.
#include <memory>

#include "shell/api.hpp"
#include "shell/win32/frameless_window.hpp"
#include "shell/win32/webview.hpp"

namespace lv::shell {

class ShellWindow : public Window {
public:
    explicit ShellWindow(std::shared_ptr<FramelessWindow> frame) : frame(std::move(frame)) {}

    std::string label() const override { return frame->label(); }
    std::expected<void, std::string> show() override { return frame->show(); }
    std::expected<void, std::string> unminimize() override { return frame->unminimize(); }
    std::expected<void, std::string> set_focus() override { return frame->set_focus(); }
    void on_window_event(std::function<void(const WindowEvent&)> handler) override {
        frame->on_window_event(std::move(handler));
    }
    bool alive() const { return frame->alive(); }

    std::shared_ptr<FramelessWindow> frame;
    std::unique_ptr<WebView> view;  // none until the web view has been made
};

}  // namespace lv::shell
