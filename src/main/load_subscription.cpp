#include "src/main/load_subscription.hpp"

#include <utility>
#include <vector>

#include "engine/src/sys/heap.hpp"
#include "engine/src/sys/json.hpp"
#include "shell/api.hpp"
#include "src/main/http.hpp"
#include "src/main/args.hpp"
#include "src/main/app_state.hpp"
#include "src/runtime/runtime.hpp"
#include "src/main/subscription.hpp"

namespace lv::app {

runtime::Task<void> load_subscription_task(shell::App& app, shell::Invocation call) {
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
    // Awaited, not run on a thread: a slow subscription server holds no worker and no engine job.
    auto reply = co_await send_request(std::move(request));
    if (!reply) co_return call.reply->reject(reply.error());
    if (reply->status < 200 || reply->status > 299)
        co_return call.reply->reject(std::string(kSubscriptionStatusPrefix) + std::to_string(reply->status));

    // The body goes as soon as it is read; after a large load the freed memory goes back to the
    // system, or each load on another thread would leave the process larger.
    const bool large = reply->body.size() >= sys::kLargeLoadBytes;
    auto servers = parse_subscription_text(std::exchange(reply->body, {}));
    if (servers.empty()) {
        if (large) sys::release_free_heap();
        co_return call.reply->reject(std::string(kSubscriptionEmpty));
    }
    // The answer is built before the lock: the lock guards only the exchange of the two lists.
    const std::string answer = write_server_list(servers);
    std::vector<engine::Server> previous;
    {
        auto list = (*state)->servers.lock_checked();
        if (!list) co_return call.reply->reject(sys::PoisonedLock().what());
        previous = std::exchange(**list, std::move(servers));
    }
    // The old records are dropped outside the lock, and before the heap is trimmed.
    std::vector<engine::Server>().swap(previous);
    if (large) sys::release_free_heap();
    call.reply->resolve(answer);
}

}  // namespace lv::app
