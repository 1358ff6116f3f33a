#pragma once
// What the GTK front end holds over the shell's core: the windows, the web views' context, the
// tray and the protected storage, and the front end's calls the core makes. Inside the shell only.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "shell/frontend.hpp"
#include "shell/gtk/secrets.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "shell/gtk/window.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

class ShellState : public Frontend {
public:
    explicit ShellState(ShellCore& core) : core(core) {}

    void post(std::function<void()> job) override;
    bool on_main_thread() const override { return g_thread_self() == main_thread_; }
    std::vector<std::string> process_args(int argc, char** argv) const override;
    std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) const override;
    std::expected<void, std::string> start(int argc, char** argv) override;
    std::expected<void, std::string> open_toolkit(int argc, char** argv) override;
    std::expected<void, std::string> make_windows() override;
    std::expected<int, std::string> run_loop() override;
    void quit_loop(int code) override;
    void run_in_pages(const std::string& script) override;
    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::expected<void, std::string> build_tray(App& app, TrayIcon icon) override;
    void cleanup() override;
    SecretStorage& secrets() override { return *secrets_; }

    ShellCore& core;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    WebKitWebContext* context = nullptr;
    bool automation = false;

private:
    GThread* main_thread_ = nullptr;
    std::unique_ptr<TrayIndicator> tray_;
    std::unique_ptr<SecretStore> secrets_;
    int exit_code_ = 0;
};

}  // namespace lv::shell
