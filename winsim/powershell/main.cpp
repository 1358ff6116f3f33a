// Stand-in for Windows PowerShell: recognises each script the program sends (by its exact text or a
// strict pattern) and answers from the state folder; any other script exits with 1.
#include <cstdio>
#include <iostream>

#include "winsim/powershell/scripts.hpp"
#include "winsim/tool.hpp"

namespace lv::winsim {

// A function-local static is built on first use, so handlers registered by LV_POWERSHELL_SCRIPT
// objects in other files, whose static start-up order is not specified, always find the table
// ready.
std::vector<ScriptEntry>& script_table() {
    static std::vector<ScriptEntry> table;
    return table;
}

// At each position the last entry of kQuotes that matches is taken. A quote followed by the same
// quote is an escaped pair that adds one copy: "it''s' rest" gives "it's" and leaves " rest". The
// text is advanced only on success.
std::optional<std::string> take_single_quoted(std::string_view& text) {
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string body;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string_view quote;
        for (auto q : kQuotes) {
            if (text.substr(i, q.size()) == q) quote = q;
        }
        if (quote.empty()) {
            body.push_back(text[i++]);
            continue;
        }
        if (text.substr(i + quote.size(), quote.size()) == quote) {
            body.append(quote);
            i += 2 * quote.size();
            continue;
        }
        text.remove_prefix(i + quote.size());
        return body;
    }
    return std::nullopt;  // never closed
}

namespace {

// The script is offered to handlers only when the arguments have the expected form and no failure
// was injected. Handlers are tried in table order, and the first one that answers a code wins.
int run(int argc, char** argv) {
    const std::vector<std::string> args = process_args(argc, argv);
    ScriptCall call;
    // -NoProfile, then -NonInteractive or -WindowStyle Hidden, then -Command and one script.
    std::size_t i = 0;
    bool ok = args.size() > i && args[i++] == "-NoProfile";
    if (ok && args.size() > i && args[i] == "-NonInteractive") {
        call.non_interactive = true;
        ++i;
    } else if (ok && args.size() > i + 1 && args[i] == "-WindowStyle" && args[i + 1] == "Hidden") {
        call.hidden_window = true;
        i += 2;
    } else {
        ok = false;
    }
    // Exactly one script must follow -Command: "-NoProfile -NonInteractive -Command A B" has five
    // arguments where four are needed, so it is rejected.
    ok = ok && args.size() == i + 2 && args[i] == "-Command";
    if (ok) call.script = args[i + 1];

    call.state = state_dir();
    // take_call runs even for malformed arguments, so the call count matches the number of
    // invocations.
    const bool injected = take_call(call.state, "powershell");
    std::string handler_name;
    std::optional<int> code;
    if (ok && !injected) {
        for (auto& entry : script_table()) {
            // A handler that returns nothing passes the script on to the next handler; the
            // assignment keeps the code of the handler that answers.
            if ((code = entry.handler(call))) {
                handler_name = entry.name;
                break;
            }
        }
    }
    Json extra = Json::object();
    extra["script"] = call.script;
    extra["handler"] = handler_name.empty() ? Json() : Json(handler_name);
    if (injected) extra["injected_failure"] = true;
    // The journal is written before any error exit, so injected failures and rejected calls are
    // recorded as well.
    append_journal(call.state, "powershell", args, extra);
    if (injected) {
        std::cerr << "powershell: injected failure\r\n";
        return 1;
    }
    if (!ok) {
        std::cerr << "powershell stand-in: expected -NoProfile -NonInteractive -Command SCRIPT\r\n";
        return 1;
    }
    if (!code) {
        std::cerr << "powershell stand-in: unknown script\r\n";
        return 1;
    }
    // The handler has filled out and err while it ran.
    std::cout << call.out;
    std::cerr << call.err;
    return *code;
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
