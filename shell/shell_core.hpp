#pragma once
// What every front end of the shell holds: the configuration, the back end's handlers, the managed
// state, the page's policy and script. A front end's own state extends it with its toolkit's parts.
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"
#include "shell/desktop.hpp"

namespace lv::shell {

struct ShellCore {
    config::AppConfig config;
    InvokeHandler invoke;
    SecondInstance second_instance;
    std::unique_ptr<App> app;
    ManagedState managed;
    std::string csp;
    std::string page_script;  // the global script interface, with the table's calls written in
    std::vector<std::string> args;
};

}  // namespace lv::shell
