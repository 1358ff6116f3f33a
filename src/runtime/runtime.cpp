/*
 * Builds the texts a failed task or job reports, and runs the Runtime's two pools: spawned tasks
 * run on the workers through co_spawn, and blocking jobs are queued on a separate pool that drops
 * work once closed. An exception that leaves a task's body is turned into text by failure_of
 * before it reaches the caller's handler. The shared instance is created lazily under a mutex,
 * from options that can be set only before then.
 */
#include "src/runtime/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/src/sys/quote.hpp"

namespace lv::runtime {

std::string panicked_text(std::uint64_t task, const std::optional<std::string>& message) {
    std::string text = "task " + std::to_string(task) + " panicked";
    if (message) text += " with message " + sys::quote_text(*message);
    return text;
}

std::string cancelled_text(std::uint64_t task) { return "task " + std::to_string(task) + " was cancelled"; }

// Rethrowing is how the exception's type is learned: a std::exception gives its what() as the
// quoted message; anything else gives the bare "task N panicked".
std::string failure_of(std::uint64_t task, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return panicked_text(task, std::string(e.what()));
    } catch (...) {
        return panicked_text(task, std::nullopt);
    }
}

namespace {
std::size_t worker_count(std::size_t asked) {
    if (asked) return asked;
    // hardware_concurrency may answer 0 when unknown, and the max keeps at least two workers: 8
    // processors give 8, while 1 or 0 give 2.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
// The body lives in this frame as long as the coroutine it made, which may refer to its captures.
Task<void> run_body(std::function<Task<void>(std::uint64_t task)> body, std::uint64_t task) {
    co_await body(task);
}
}  // namespace

Runtime::Runtime(Options options)
    : workers_(worker_count(options.workers)), blocking_pool_(std::max<std::size_t>(1, options.blocking_threads)) {}

// The blocking pool is closed and joined while the workers still run, so jobs dropped unrun can
// still answer "was cancelled"; only then are the workers stopped and joined.
Runtime::~Runtime() {
    close_blocking();
    blocking_pool_.join();
    workers_.stop();
    workers_.join();
}

namespace {
std::mutex shared_mutex;
Runtime* shared_runtime = nullptr;  // never destroyed: detached exit threads may still use it
Runtime::Options shared_options;
}  // namespace

Runtime& Runtime::shared() {
    std::lock_guard hold(shared_mutex);
    // shared_options is read here, once; any configure_shared after this returns false.
    if (!shared_runtime) shared_runtime = new Runtime(shared_options);
    return *shared_runtime;
}

bool Runtime::configure_shared(Options options) {
    std::lock_guard hold(shared_mutex);
    if (shared_runtime) return false;
    shared_options = options;
    return true;
}

std::uint64_t Runtime::spawn(std::function<Task<void>(std::uint64_t task)> body,
                             std::function<void(std::string failure)> on_failure) {
    const std::uint64_t task = next_task_number();
    asio::co_spawn(workers_, run_body(std::move(body), task), [task, on_failure = std::move(on_failure)](std::exception_ptr error) {
        if (error && on_failure) on_failure(failure_of(task, error));
    });
    return task;
}

void Runtime::post_blocking(std::function<void()> work) {
    if (blocking_closed_->load()) return;
    asio::post(blocking_pool_, std::move(work));
}

void Runtime::close_blocking() { blocking_closed_->store(true); }

}  // namespace lv::runtime
