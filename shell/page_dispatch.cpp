#include "shell/page_dispatch.hpp"

#include "engine/src/sys/json.hpp"
#include "shell/builtin_calls.hpp"
#include "shell/grant.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

void take_page_call(ShellCore& shell, ShellWindow& window, std::string_view label, bool local,
                    std::string_view call_json, const std::shared_ptr<Reply>& reply) {
    // The reader refuses nesting deeper than any call needs before it builds anything: a value
    // nested thousands deep would exhaust the stack when it is written or released.
    auto parsed = sys::parse_json(call_json);
    if (!parsed || !parsed->is_object()) return reply->reject("malformed call");
    auto& message = *parsed;
    auto kind_it = message.find("kind"), name_it = message.find("name");
    if (kind_it == message.end() || !kind_it->is_string() || name_it == message.end() || !name_it->is_string())
        return reply->reject("malformed call");
    std::string kind = *kind_it, name = *name_it;
    auto args_it = message.find("args");
    nlohmann::json args = args_it != message.end() ? std::move(*args_it) : nlohmann::json::object();
    if (kind != "invoke" && kind != "builtin") {
        reply->reject("malformed call");
    } else if (kind == "invoke" ? !local : !builtin_allowed(shell.config.grant, label, local, name)) {
        // The back end's commands answer only the page itself; built-in calls as the grant says.
        reply->reject(not_allowed_text(name));
    } else if (!args.is_object()) {
        reply->reject("invalid args for command `" + name + "`: not an object");
    } else if (kind == "builtin") {
        // Allowed means a row that a grant can open, and each of those has its handler.
        find_builtin(name)->handler({shell, window, label, name, args, reply});
    } else {
        Invocation call{name, std::move(args), reply};
        if (!shell.invoke || !shell.invoke(*shell.app, call)) reply->reject(unknown_command_text(name));
    }
}

}  // namespace lv::shell
