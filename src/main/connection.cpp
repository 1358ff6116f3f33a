#include "src/main/connection.hpp"

#include <functional>
#include <optional>

#include "src/main/app_state.hpp"
#include "src/main/args.hpp"
#include "src/main/exit.hpp"

namespace lv::app {

std::expected<void, std::string> connect_job(engine::Server server, engine::EngineHandle engine, bool tun) {
    auto locked = engine->lock();
    // A connect that gets the lock after the exit began would leave the system proxy pointing at a
    // core that the exit is about to stop.
    if (EXITING.load()) return std::unexpected(std::string(kExitingRefusal));
    return locked->connect(server, tun);
}

void disconnect_job(engine::EngineHandle engine) { engine->lock()->disconnect(); }

namespace {

// The jobs' closures are made outside the coroutines: GCC 12 miscompiles init-captures in lambdas
// written inside a coroutine body.
std::function<std::expected<void, std::string>()> connect_work(engine::Server server, engine::EngineHandle engine,
                                                                bool tun) {
    return [server = std::move(server), engine = std::move(engine), tun] { return connect_job(server, engine, tun); };
}

std::function<void()> disconnect_work(engine::EngineHandle engine) {
    return [engine = std::move(engine)] { disconnect_job(engine); };
}

}  // namespace

runtime::Task<void> connect_task(shell::App& app, shell::Invocation call) {
    auto index = index_argument("connect", call.args, "index");
    if (!index) co_return call.reply->reject(index.error());
    auto tun = bool_argument("connect", call.args, "tun");
    if (!tun) co_return call.reply->reject(tun.error());
    auto state = app_state(app, "connect");
    if (!state) co_return call.reply->reject(state.error());

    std::optional<engine::Server> chosen;
    {
        auto list = (*state)->servers.lock_checked();
        if (!list) co_return call.reply->reject(sys::PoisonedLock().what());
        if (*index >= (*list)->size()) co_return call.reply->reject(std::string(kNoServer));
        // A copy: a later load_subscription replaces the list, not the server this connect uses.
        chosen = (**list)[*index];
    }

    auto done = co_await runtime::Runtime::shared().blocking<std::expected<void, std::string>>(
        connect_work(std::move(*chosen), (*state)->engine, *tun));
    if (!done) co_return call.reply->reject(done.error());
    if (!*done) co_return call.reply->reject(done->error());
    call.reply->resolve("null");
}

runtime::Task<void> disconnect_task(shell::App& app, shell::Invocation call) {
    auto state = app_state(app, "disconnect");
    if (!state) co_return call.reply->reject(state.error());
    auto done = co_await runtime::Runtime::shared().blocking<void>(disconnect_work((*state)->engine));
    if (!done) co_return call.reply->reject(done.error());
    call.reply->resolve("null");
}

}  // namespace lv::app
