#include "net/transfer.hpp"

#include <curl/curl.h>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "net/exchange.hpp"
#include "net/poller.hpp"

namespace lv::net {
namespace {

// Answers to awaiting coroutines, gathered over one pass of the transfer thread and handed to each
// executor in one post: a post per answer woke a sleeping worker per answer, and those wake-ups were
// made on the one thread that every exchange waits for.
class Handoff {
public:
    void add(asio::any_io_executor to, std::move_only_function<void()> resume) {
        for (auto& batch : batches_) {
            if (batch.to == to) {
                batch.resumes.push_back(std::move(resume));
                return;
            }
        }
        batches_.push_back({std::move(to), {}});
        batches_.back().resumes.push_back(std::move(resume));
    }

    void flush() {
        for (auto& batch : batches_) {
            if (batch.resumes.size() == 1) {
                asio::post(batch.to, std::move(batch.resumes.front()));
                continue;
            }
            asio::post(batch.to, [to = batch.to, resumes = std::move(batch.resumes)]() mutable {
                // Spread out again over the executor's threads: one resumed coroutine may run long.
                for (std::size_t i = 1; i < resumes.size(); ++i) asio::defer(to, std::move(resumes[i]));
                resumes.front()();
            });
        }
        batches_.clear();
    }

private:
    struct Batch {
        asio::any_io_executor to;
        std::vector<std::move_only_function<void()>> resumes;
    };
    std::vector<Batch> batches_;
};

// Set on a transfer thread for its whole life; answers given elsewhere are posted at once.
thread_local Handoff* pass_handoff = nullptr;

}  // namespace

// The transfer thread: the multi handle, the sockets it watches and every exchange in flight are
// touched only here; other threads hand over new requests through `incoming` and wake the poller.
struct TransferLoop::Impl {
    CURLM* multi = nullptr;
    detail::Poller poller;
    std::mutex mutex;
    std::vector<std::unique_ptr<detail::Exchange>> incoming;  // under mutex
    bool stopping = false;                            // under mutex
    std::unordered_map<CURL*, std::unique_ptr<detail::Exchange>> live;
    // Exchanges with a stall limit, earliest check first. A check may come early (bytes have moved
    // since it was set): the exchange then goes back in at its real time. Nothing walks every
    // exchange on a wake-up, which made a thousand at once cost a million looks.
    std::set<std::pair<detail::Clock::time_point, detail::Exchange*>> stall_checks;
    // Nothing tells this thread that a cancel flag was set, so each pass looks at these flags.
    std::vector<detail::Exchange*> cancellable;
    std::optional<detail::Clock::time_point> curl_deadline;
    std::thread thread;

    // Starts the thread unless it runs: under `mutex`, or before the loop is shared.
    bool launch() {
        if (thread.joinable()) return true;
        try {
            thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        int events = 0;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= detail::kReadable;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= detail::kWritable;
        self->poller.watch(s, what == CURL_POLL_REMOVE ? 0 : events);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (timeout_ms < 0) self->curl_deadline.reset();
        else self->curl_deadline = detail::Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    void end(CURL* handle, CURLcode rc) {
        auto found = live.find(handle);
        if (found == live.end()) return;
        detail::Exchange* ex = found->second.get();
        forget(*ex);
        curl_multi_remove_handle(multi, handle);
        TransferResult result = detail::result_of(*ex, rc);
        auto owned = std::move(found->second);
        live.erase(found);
        // The exchange goes before its answer does: a failed body's share of the budget is given
        // back by then, so a caller that goes on at once under the same budget finds it free.
        auto done = std::move(owned->done);
        owned.reset();
        if (done) done(std::move(result));
    }

    void track(detail::Exchange& ex) {
        if (ex.request.limits.stall) {
            ex.stall_check = ex.last_move_time + *ex.request.limits.stall;
            stall_checks.emplace(*ex.stall_check, &ex);
        }
        if (ex.request.cancel) {
            ex.cancel_slot = cancellable.size();
            cancellable.push_back(&ex);
        }
    }

    void forget(detail::Exchange& ex) {
        if (ex.stall_check) stall_checks.erase({*ex.stall_check, &ex});
        ex.stall_check.reset();
        if (ex.request.cancel) {
            detail::Exchange* last = cancellable.back();
            cancellable[ex.cancel_slot] = last;
            last->cancel_slot = ex.cancel_slot;
            cancellable.pop_back();
        }
    }

    void admit(std::unique_ptr<detail::Exchange> ex) {
        if (ex->refused) {
            if (ex->done) ex->done(std::unexpected(std::move(*ex->refused)));
            return;
        }
        ex->last_move_time = detail::Clock::now();
        CURL* handle = ex->handle.get();
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
            if (ex->done)
                ex->done(std::unexpected(detail::failure_of(*ex, Failure::Kind::Setup, "curl_multi_add_handle failed")));
            return;
        }
        track(*ex);
        live.emplace(handle, std::move(ex));
    }

    void collect() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* handle = msg->easy_handle;
            CURLcode rc = msg->data.result;
            end(handle, rc);
        }
    }

    // Stall limits and cancel requests of exchanges that curl has no reason to call back.
    std::optional<detail::Clock::time_point> police(detail::Clock::time_point now) {
        std::vector<CURL*> ended;
        for (detail::Exchange* ex : cancellable) {
            if (ex->cancel_asked()) {
                ex->cancelled = true;
                ended.push_back(ex->handle.get());
            }
        }
        for (CURL* handle : ended) end(handle, CURLE_ABORTED_BY_CALLBACK);
        ended.clear();
        while (!stall_checks.empty() && stall_checks.begin()->first <= now) {
            auto check = stall_checks.extract(stall_checks.begin());
            detail::Exchange* ex = check.value().second;
            auto due = ex->last_move_time + *ex->request.limits.stall;
            if (due <= now) {
                ex->stall_check.reset();
                ex->stalled = true;
                ended.push_back(ex->handle.get());
            } else {
                check.value().first = due;
                ex->stall_check = due;
                stall_checks.insert(std::move(check));
            }
        }
        for (CURL* handle : ended) end(handle, CURLE_ABORTED_BY_CALLBACK);
        if (stall_checks.empty()) return std::nullopt;
        return stall_checks.begin()->first;
    }

    void run() {
        Handoff handoff;
        pass_handoff = &handoff;
        int running = 0;
        for (;;) {
            std::vector<std::unique_ptr<detail::Exchange>> taken;
            bool stop = false;
            {
                std::lock_guard hold(mutex);
                taken.swap(incoming);
                stop = stopping;
            }
            if (stop) {
                for (auto& ex : taken)
                    if (ex->done)
                        ex->done(std::unexpected(detail::failure_of(*ex, Failure::Kind::Cancelled, "transfers stopped")));
                while (!live.empty()) {
                    auto& [handle, ex] = *live.begin();
                    ex->cancelled = true;
                    end(handle, CURLE_ABORTED_BY_CALLBACK);
                }
                handoff.flush();
                pass_handoff = nullptr;
                return;
            }
            for (auto& ex : taken) admit(std::move(ex));
            if (!taken.empty()) {
                // New handles ask for an immediate timeout; let curl start them now.
                curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
                collect();
            }

            auto now = detail::Clock::now();
            std::optional<detail::Clock::time_point> wake_at = police(now);
            if (curl_deadline && (!wake_at || *curl_deadline < *wake_at)) wake_at = curl_deadline;
            std::optional<std::chrono::milliseconds> timeout;
            if (wake_at) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now);
                timeout = std::max(left, std::chrono::milliseconds(0));
            }
            handoff.flush();
            for (const auto& ready : poller.wait(timeout)) {
                int flags = 0;
                if (ready.events & detail::kReadable) flags |= CURL_CSELECT_IN;
                if (ready.events & detail::kWritable) flags |= CURL_CSELECT_OUT;
                curl_multi_socket_action(multi, ready.socket, flags, &running);
            }
            if (curl_deadline && detail::Clock::now() >= *curl_deadline) {
                curl_deadline.reset();
                curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            collect();
        }
    }
};

TransferLoop::TransferLoop() : impl_(std::make_unique<Impl>()) {
    detail::global_init();
    impl_->multi = curl_multi_init();
    if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETDATA, impl_.get());
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERDATA, impl_.get());
    // No thread to be had now: each exchange tries again, and fails while there is none.
    (void)impl_->launch();
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard hold(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->poller.wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    curl_multi_cleanup(impl_->multi);
}

TransferLoop& TransferLoop::shared() {
    // Never destroyed: detached threads may still send while the process ends.
    static TransferLoop* loop = new TransferLoop();
    return *loop;
}

void TransferLoop::start(TransferRequest request, Done done) {
    auto ex = std::make_unique<detail::Exchange>();
    ex->where = request.url.without_credentials(true).href();
    ex->request = std::move(request);
    ex->done = std::move(done);
    ex->hold = BudgetHold(ex->request.limits.budget);
    // The handle is set up here, on the caller's thread: the one transfer thread is what every
    // exchange waits for, and a thousand set-ups at once were a good part of its work.
    ex->refused = detail::prepare(*ex);
    bool stopped = false;
    bool running = false;
    bool first = false;
    {
        std::lock_guard hold(impl_->mutex);
        stopped = impl_->stopping;
        running = !stopped && impl_->launch();
        first = impl_->incoming.empty();
        if (running) impl_->incoming.push_back(std::move(ex));
    }
    if (stopped) {
        if (ex->done) ex->done(std::unexpected(detail::failure_of(*ex, Failure::Kind::Cancelled, "transfers stopped")));
        return;
    }
    if (!running) {
        if (ex->done) ex->done(std::unexpected(detail::failure_of(*ex, Failure::Kind::Setup, "no transfer thread")));
        return;
    }
    // Requests queued behind the first are taken with it: its wake-up serves them all.
    if (first) impl_->poller.wake();
}

namespace {

// Hands the exchange to the loop and resumes the awaiting coroutine on its own executor.
struct TransferInitiation {
    TransferLoop* loop;

    template <class Handler>
    void operator()(Handler handler, TransferRequest request) const {
        auto executor = asio::get_associated_executor(handler);
        struct Pending {
            Handler handler;
            asio::executor_work_guard<decltype(executor)> work;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), asio::make_work_guard(executor)});
        loop->start(std::move(request), [pending](TransferResult result) {
            auto to = pending->work.get_executor();
            auto resume = [pending, result = std::move(result)]() mutable {
                std::move(pending->handler)(std::move(result));
                pending->work.reset();
            };
            if (pass_handoff) pass_handoff->add(to, std::move(resume));
            else asio::post(to, std::move(resume));
        });
    }
};

}  // namespace

asio::awaitable<TransferResult> async_transfer(TransferRequest request, TransferLoop& loop) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(TransferResult)>(
        TransferInitiation{&loop}, asio::use_awaitable, std::move(request));
}

std::expected<Response, Failure> transfer(const TransferRequest& request) {
    std::promise<TransferResult> answered;
    auto future = answered.get_future();
    TransferLoop::shared().start(request, [&answered](TransferResult result) { answered.set_value(std::move(result)); });
    return future.get();
}

}  // namespace lv::net
