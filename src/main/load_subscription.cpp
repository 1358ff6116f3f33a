// The load_subscription and http commands: both send through the one request routine.
#include "engine/src/sys/json.hpp"
#include "shell/api.hpp"
#include "src/main/http.hpp"
#include "src/main/args.hpp"
#include "src/main/commands.hpp"
#include "src/runtime/runtime.hpp"
#include "src/main/subscription.hpp"

namespace lv::app {
namespace {

// A request waits up to 30 seconds on the network: it runs on the blocking pool, so that a few
// slow cabinet calls never hold every worker while connect or the update check wait behind them.
// The closures are built outside the coroutines (GCC 12 miscompiles init-captures inside them).
std::function<std::expected<HttpReply, std::string>()> send_work(Request request) {
    return [request = std::move(request)] { return send_request(request); };
}

std::function<std::expected<std::string, HttpCommandFailure>()> http_work(engine::Json request) {
    return [request = std::move(request)] { return http_command(request); };
}

}  // namespace

Task<void> load_subscription_task(shell::App& app, shell::Invocation call) {
    auto url = text_argument("load_subscription", call.args, "url");
    if (!url) co_return call.reply->reject(url.error());
    auto hwid = text_argument("load_subscription", call.args, "hwid");
    if (!hwid) co_return call.reply->reject(hwid.error());
    auto state = app_state(app, "load_subscription");
    if (!state) co_return call.reply->reject(state.error());

    Request request;
    request.url = *url;
    request.method = "GET";
    request.headers = subscription_headers(*hwid);
    auto sent = co_await Runtime::shared().blocking<std::expected<HttpReply, std::string>>(send_work(std::move(request)));
    if (!sent) co_return call.reply->reject(sent.error());
    auto& reply = *sent;
    if (!reply) co_return call.reply->reject(reply.error());
    if (reply->status < 200 || reply->status > 299)
        co_return call.reply->reject(std::string(kSubscriptionStatusPrefix) + std::to_string(reply->status));

    auto servers = parse_subscription_text(reply->body);
    if (servers.empty()) co_return call.reply->reject(std::string(kSubscriptionEmpty));
    // The answer is built before the lock: the lock guards only the exchange of the two lists.
    const std::string answer = engine::write_json(server_list_items(servers));
    {
        auto list = (*state)->servers.lock_checked();
        if (!list) co_return call.reply->reject(engine::PoisonedLock().what());
        **list = std::move(servers);
    }
    call.reply->resolve(answer);
}

Task<void> http_task(shell::App&, shell::Invocation call) {
    if (!call.args.is_object() || !call.args.contains("request"))
        co_return call.reply->reject(
            shell::invalid_argument_text("http", "request", "command http missing required key request"));
    auto done = co_await Runtime::shared().blocking<std::expected<std::string, HttpCommandFailure>>(
        http_work(call.args["request"]));
    if (!done) co_return call.reply->reject(done.error());
    auto& answer = *done;
    if (!answer) {
        const auto& failure = answer.error();
        co_return call.reply->reject(failure.read_failed ? shell::invalid_argument_text("http", "request", failure.text)
                                                         : failure.text);
    }
    call.reply->resolve(std::move(*answer));
}

}  // namespace lv::app
