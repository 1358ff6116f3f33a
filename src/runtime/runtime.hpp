#pragma once
// The asynchronous run time of the task commands: a pool of workers that run tasks (coroutines) and
// a separate pool for blocking jobs, so that engine work never holds up a worker. Network waits use
// neither: requests are awaited on the transfer loop (net/transfer.hpp), so the blocking pool is the
// engine jobs' own lane, which no number of slow requests can fill. Every task and
// every job gets a process-wide number; a job that does not end normally answers the run time's
// own text for it ("task N panicked ...", "task N was cancelled").
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lv::runtime {

template <class T>
using Task = asio::awaitable<T>;

// "task 7 panicked with message \"...\"" (message given), "task 7 panicked" (none).
std::string panicked_text(std::uint64_t task, const std::optional<std::string>& message);
std::string cancelled_text(std::uint64_t task);

// The failure text for the exception that left a job or task.
std::string failure_of(std::uint64_t task, std::exception_ptr error);

class Runtime {
public:
    struct Options {
        std::size_t workers = 0;           // 0: one per processor, at least 2
        std::size_t blocking_threads = 16;  // engine jobs only; they queue on one lock
    };

    explicit Runtime(Options options);
    Runtime() : Runtime(Options{}) {}
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The program's run time, created when first needed and kept until the process ends.
    static Runtime& shared();
    // The options shared() is created with; false (and no effect) once it exists. For tests that run
    // the commands on a run time of a given size.
    static bool configure_shared(Options options);

    // Starts a task on the workers and returns its number at once. An exception that leaves the
    // body reaches on_failure as the run time's text, on a worker thread.
    std::uint64_t spawn(std::function<Task<void>(std::uint64_t task)> body,
                        std::function<void(std::string failure)> on_failure);

    // Awaited from a task: runs the job on the blocking pool and resumes the task on a worker with
    // the job's value, or with the run time's text when the job threw or never ran.
    template <class T>
    Task<std::expected<T, std::string>> blocking(std::function<T()> job);

    // Closes the blocking pool: queued and later jobs are cancelled (used when the run time ends).
    void close_blocking();

    std::uint64_t next_task_number() { return next_task_.fetch_add(1) + 1; }

private:
    template <class Result, class Handler>
    class Completion;

    // Queues the work; once the pool is closed the work is dropped unrun.
    void post_blocking(std::function<void()> work);

    std::atomic<std::uint64_t> next_task_{0};
    asio::thread_pool workers_;
    asio::thread_pool blocking_pool_;
    std::shared_ptr<std::atomic<bool>> blocking_closed_ = std::make_shared<std::atomic<bool>>(false);
};

// Answers the job's handler exactly once, on the handler's own executor: with the job's result,
// or "was cancelled" when it is dropped without having run.
template <class Result, class Handler>
class Runtime::Completion {
public:
    Completion(Handler handler, std::uint64_t task) : handler_(std::move(handler)), task_(task) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() {
        if (handler_) finish(Result(std::unexpect, cancelled_text(task_)));
    }

    template <class Job>
    void run(Job& job) {
        std::optional<Result> result;
        try {
            if constexpr (std::is_void_v<typename Result::value_type>) {
                job();
                result.emplace();
            } else {
                result.emplace(job());
            }
        } catch (...) {
            result.emplace(std::unexpect, failure_of(task_, std::current_exception()));
        }
        finish(std::move(*result));
    }

private:
    void finish(Result result) {
        auto handler = std::move(*handler_);
        handler_.reset();
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }

    std::optional<Handler> handler_;
    std::uint64_t task_;
};

// Not a coroutine itself: the initiation is built in plain code and awaited by the caller's task.
template <class T>
Task<std::expected<T, std::string>> Runtime::blocking(std::function<T()> job) {
    using Result = std::expected<T, std::string>;
    const std::uint64_t task = next_task_number();
    auto initiate = [this, task, work = std::move(job)](auto handler) mutable {
        using Handler = decltype(handler);
        auto done = std::make_shared<Completion<Result, Handler>>(std::move(handler), task);
        auto shared_job = std::make_shared<std::function<T()>>(std::move(work));
        post_blocking([done, shared_job, closed = blocking_closed_]() mutable {
            if (closed->load()) {
                done.reset();  // never ran: the task hears "was cancelled"
                return;
            }
            done->run(*shared_job);
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(std::move(initiate), asio::use_awaitable);
}

}  // namespace lv::runtime
