#pragma once
// What the GTK front end holds over the shell's core: the windows, the web views' context, the
// tray and the protected storage. Inside the shell only.
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "shell/gtk/secrets.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/website_folder.hpp"
#include "shell/gtk/window.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

class ShellState {
public:
    explicit ShellState(ShellCore& core) : core(core) {}

    ShellCore& core;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    WebKitWebContext* context = nullptr;
    std::unique_ptr<WebsiteFolder> website;  // held as long as the context may use it
    bool automation = false;
    GThread* main_thread = nullptr;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<SecretStore> secrets;
    int exit_code = 0;
};

}  // namespace lv::shell
