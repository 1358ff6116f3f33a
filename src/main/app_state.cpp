/*
 * Fetches the back end's AppState from the shell's managed state, or the shell's invalid-argument
 * text for `app` under the given command.
 */
#include "src/main/app_state.hpp"

namespace lv::app {

std::expected<std::shared_ptr<AppState>, std::string> app_state(shell::App& app, std::string_view command) {
    auto state = app.state().get<AppState>();
    if (!state) return std::unexpected(shell::invalid_argument_text(command, "app", "no application state is managed"));
    return state;
}

}  // namespace lv::app
