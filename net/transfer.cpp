#include "net/transfer.hpp"

#include <curl/curl.h>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/heap.hpp"
#include "net/poller.hpp"
#include "net/socket_options.hpp"

namespace lv::net {
namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

// One request in flight: what curl reads from and writes to, owned by the transfer thread.
struct Exchange {
    TransferRequest request;
    TransferLoop::Done done;
    std::string where;  // the URL without credentials, for failures
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    std::unique_ptr<curl_slist, SlistDeleter> pins;
    std::string url_text;
    std::string proxy_text;
    char error[CURL_ERROR_SIZE] = {};

    ResponseHead head;
    bool in_head = false;
    bool head_done = false;
    bool skipped = false;
    bool too_large = false;
    bool stalled = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::string body;
    BudgetHold hold;
    curl_off_t last_moved = -1;
    Clock::time_point last_move_time = Clock::now();
    std::optional<Clock::time_point> stall_check;  // its place among the loop's stall checks
    std::size_t cancel_slot = 0;                   // its place among the cancellable exchanges
    std::optional<Failure> refused;                // set up failed: answered without sending

    bool cancel_asked() const { return request.cancel && request.cancel->load(); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
    ex->last_move_time = Clock::now();
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        ex->head = ResponseHead{};
        ex->in_head = true;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            std::size_t i = space + 1;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) status = status * 10 + (line[i] - '0');
            ex->head.status = status;
        }
        return total;
    }
    if (!ex->in_head) return total;
    std::string_view content = trim_ows(line);
    if (content.empty()) {
        ex->in_head = false;
        if (ex->head.status >= 100 && ex->head.status < 200) return total;  // an interim answer
        ex->head_done = true;
        if (auto length = find_header(ex->head.headers, "content-length"))
            ex->head.content_length = read_content_length(*length);
        if (ex->request.on_head && ex->request.on_head(ex->head) == HeadAction::Skip) {
            ex->skipped = true;
            return 0;
        }
        // HEAD, 204 and 304 carry no body: their Content-Length describes a body not sent.
        const bool has_body =
            ex->request.method != "HEAD" && ex->head.status != 204 && ex->head.status != 304;
        const auto& max = ex->request.limits.max_body;
        if (has_body && max && ex->head.content_length && *ex->head.content_length > *max) {
            ex->too_large = true;
            return 0;
        }
        if (has_body && ex->head.content_length && !ex->request.on_chunk && !ex->hold.cover(*ex->head.content_length)) {
            ex->too_large = true;
            return 0;
        }
        // A body collected here grows once, to the announced length, instead of doubling its way
        // there; only within the bound, so a false announcement cannot make the program hold more.
        if (has_body && max && ex->head.content_length && !ex->request.on_chunk) {
            ex->body.reserve(static_cast<std::size_t>(*ex->head.content_length));
            sys::prefer_large_pages(ex->body.data(), ex->body.capacity());
        }
        return total;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !ex->head.headers.empty()) {
        ex->head.headers.back().value += " ";
        ex->head.headers.back().value += content;
        return total;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    ex->head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return total;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t total = size * count;
    ex->last_move_time = Clock::now();
    ex->received += total;
    const auto& max = ex->request.limits.max_body;
    if ((max && ex->received > *max) || (!ex->request.on_chunk && !ex->hold.cover(ex->received))) {
        ex->too_large = true;
        return 0;
    }
    if (ex->request.on_chunk) ex->request.on_chunk(std::string_view(data, total), ex->head.content_length);
    else ex->body.append(data, total);
    // A chunk callback may ask to stop; curl would otherwise read on until its next progress call.
    if (ex->cancel_asked()) {
        ex->cancelled = true;
        return 0;
    }
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->cancel_asked()) {
        ex->cancelled = true;
        return 1;
    }
    if (dlnow + ulnow != ex->last_moved) {
        ex->last_moved = dlnow + ulnow;
        ex->last_move_time = Clock::now();
    }
    return 0;
}

int on_socket_options(void*, curl_socket_t fd, curlsocktype) {
    set_keepalive_count(static_cast<std::intptr_t>(fd), 3);
    return CURL_SOCKOPT_OK;
}

std::string header_line(const Header& h) {
    // curl drops "Name:" (or a name with only blanks after the colon) as "remove this header";
    // "Name;" sends it with an empty value, which is what a blank value reads as anyway.
    if (h.value.find_first_not_of(" \t") == std::string::npos) return h.name + ";";
    return h.name + ": " + h.value;
}

Failure failure_of(const Exchange& ex, Failure::Kind kind, std::string detail) {
    return Failure{kind, ex.where, std::move(detail), false, std::nullopt};
}

// Checks the request and sets up its curl handle; a failure means nothing was sent.
std::optional<Failure> prepare(Exchange& ex) {
    const TransferRequest& request = ex.request;
    if (!is_token(request.method)) return failure_of(ex, Failure::Kind::Invalid, "invalid method");
    if (request.url.scheme != "http" && request.url.scheme != "https")
        return failure_of(ex, Failure::Kind::Invalid, "unsupported scheme");
    if (!request.url.host || request.url.host->empty()) return failure_of(ex, Failure::Kind::Invalid, "no host");
    for (const auto& h : request.headers)
        if (!is_token(h.name) || !valid_header_value(h.value))
            return failure_of(ex, Failure::Kind::Invalid, "invalid header");
    if (request.limits.total && request.limits.total->count() <= 0) {
        Failure f = failure_of(ex, Failure::Kind::Send, "time limit reached");
        f.timed_out = true;
        return f;
    }

    global_init();
    ex.handle.reset(curl_easy_init());
    if (!ex.handle) return failure_of(ex, Failure::Kind::Setup, "curl_easy_init failed");
    CURL* h = ex.handle.get();

    curl_slist* raw_list = nullptr;
    auto add = [&](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
    for (const auto& header : request.headers) add(header_line(header));
    // Switch off what curl would add by itself.
    for (const char* own : {"Accept", "Content-Type", "Expect"})
        if (!has_header(request.headers, own)) add(std::string(own) + ":");
    ex.list.reset(raw_list);

    ex.url_text = ex.where;
    ex.proxy_text = request.proxy ? proxy_address(*request.proxy) : std::string();
    const char* ca_file = std::getenv("SSL_CERT_FILE");

    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_PRIVATE, &ex));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.error));
    set(curl_easy_setopt(h, CURLOPT_URL, ex.url_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    if (ca_file && *ca_file) {
        // A TLS back end without CA folders (Schannel) refuses them as not built in: none to switch off.
        auto no_folder = [&](CURLcode rc) { set(rc == CURLE_NOT_BUILT_IN ? CURLE_OK : rc); };
        set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file));
        no_folder(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
        set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file));
        no_folder(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    }
    // An empty proxy text means none; an empty no-proxy list keeps curl off NO_PROXY.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ex.proxy_text.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    // The multi handle would keep connections for later exchanges: none may outlive its own.
    set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
    // The multi handle's name cache is shared too: an address looked up for one call is not another's.
    set(curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
    if (!request.pinned_addresses.empty()) {
        curl_slist* raw_pins = nullptr;
        for (const auto& pin : request.pinned_addresses) raw_pins = curl_slist_append(raw_pins, pin.c_str());
        ex.pins.reset(raw_pins);
        set(curl_easy_setopt(h, CURLOPT_RESOLVE, ex.pins.get()));
    }
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 15L));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L));
    set(curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_options));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex.list.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex));
    if (request.limits.total) set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total->count())));
    if (request.limits.connect)
        set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(request.limits.connect->count()))));

    if (request.method == "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    } else if (request.method == "GET" && !request.body) {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (request.body && request.method != "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
        set(curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->c_str()));
        // COPYPOSTFIELDS makes the request a POST; the method set above still names it on the wire.
        if (request.method != "POST") set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (!ok) return failure_of(ex, Failure::Kind::Setup, "curl option refused");
    return std::nullopt;
}

// What an ended exchange answers.
TransferResult result_of(Exchange& ex, CURLcode rc) {
    std::string detail = ex.error[0] ? std::string(ex.error) : std::string(curl_easy_strerror(rc));
    if (ex.skipped || rc == CURLE_OK) {
        if (!ex.head_done) return std::unexpected(failure_of(ex, Failure::Kind::Send, "no response head"));
        Response response;
        response.url = ex.request.url;
        response.head = std::move(ex.head);
        response.body = std::move(ex.body);
        response.body_read = !ex.skipped;
        response.hold = std::move(ex.hold);
        return response;
    }
    Failure failure = failure_of(ex, Failure::Kind::Send, detail);
    if (ex.too_large) failure.kind = Failure::Kind::TooLarge;
    else if (ex.cancelled) failure.kind = Failure::Kind::Cancelled;
    else if (ex.head_done) failure.kind = Failure::Kind::Body;
    failure.timed_out = ex.stalled || rc == CURLE_OPERATION_TIMEDOUT;
    if (ex.head_done) failure.head = std::move(ex.head);
    return std::unexpected(std::move(failure));
}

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
    std::vector<std::unique_ptr<Exchange>> incoming;  // under mutex
    bool stopping = false;                            // under mutex
    std::unordered_map<CURL*, std::unique_ptr<Exchange>> live;
    // Exchanges with a stall limit, earliest check first. A check may come early (bytes have moved
    // since it was set): the exchange then goes back in at its real time. Nothing walks every
    // exchange on a wake-up, which made a thousand at once cost a million looks.
    std::set<std::pair<Clock::time_point, Exchange*>> stall_checks;
    // Nothing tells this thread that a cancel flag was set, so each pass looks at these flags.
    std::vector<Exchange*> cancellable;
    std::optional<Clock::time_point> curl_deadline;
    std::thread thread;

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
        else self->curl_deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    void end(CURL* handle, CURLcode rc) {
        auto found = live.find(handle);
        if (found == live.end()) return;
        Exchange* ex = found->second.get();
        forget(*ex);
        curl_multi_remove_handle(multi, handle);
        TransferResult result = result_of(*ex, rc);
        auto owned = std::move(found->second);
        live.erase(found);
        // The exchange goes before its answer does: a failed body's share of the budget is given
        // back by then, so a caller that goes on at once under the same budget finds it free.
        auto done = std::move(owned->done);
        owned.reset();
        if (done) done(std::move(result));
    }

    void track(Exchange& ex) {
        if (ex.request.limits.stall) {
            ex.stall_check = ex.last_move_time + *ex.request.limits.stall;
            stall_checks.emplace(*ex.stall_check, &ex);
        }
        if (ex.request.cancel) {
            ex.cancel_slot = cancellable.size();
            cancellable.push_back(&ex);
        }
    }

    void forget(Exchange& ex) {
        if (ex.stall_check) stall_checks.erase({*ex.stall_check, &ex});
        ex.stall_check.reset();
        if (ex.request.cancel) {
            Exchange* last = cancellable.back();
            cancellable[ex.cancel_slot] = last;
            last->cancel_slot = ex.cancel_slot;
            cancellable.pop_back();
        }
    }

    void admit(std::unique_ptr<Exchange> ex) {
        if (ex->refused) {
            if (ex->done) ex->done(std::unexpected(std::move(*ex->refused)));
            return;
        }
        ex->last_move_time = Clock::now();
        CURL* handle = ex->handle.get();
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
            if (ex->done) ex->done(std::unexpected(failure_of(*ex, Failure::Kind::Setup, "curl_multi_add_handle failed")));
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
    std::optional<Clock::time_point> police(Clock::time_point now) {
        std::vector<CURL*> ended;
        for (Exchange* ex : cancellable) {
            if (ex->cancel_asked()) {
                ex->cancelled = true;
                ended.push_back(ex->handle.get());
            }
        }
        for (CURL* handle : ended) end(handle, CURLE_ABORTED_BY_CALLBACK);
        ended.clear();
        while (!stall_checks.empty() && stall_checks.begin()->first <= now) {
            auto check = stall_checks.extract(stall_checks.begin());
            Exchange* ex = check.value().second;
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
            std::vector<std::unique_ptr<Exchange>> taken;
            bool stop = false;
            {
                std::lock_guard hold(mutex);
                taken.swap(incoming);
                stop = stopping;
            }
            if (stop) {
                for (auto& ex : taken)
                    if (ex->done) ex->done(std::unexpected(failure_of(*ex, Failure::Kind::Cancelled, "transfers stopped")));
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

            auto now = Clock::now();
            std::optional<Clock::time_point> wake_at = police(now);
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
            if (curl_deadline && Clock::now() >= *curl_deadline) {
                curl_deadline.reset();
                curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            collect();
        }
    }
};

TransferLoop::TransferLoop() : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->multi = curl_multi_init();
    if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETDATA, impl_.get());
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERDATA, impl_.get());
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard hold(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->poller.wake();
    impl_->thread.join();
    curl_multi_cleanup(impl_->multi);
}

TransferLoop& TransferLoop::shared() {
    // Never destroyed: detached threads may still send while the process ends.
    static TransferLoop* loop = new TransferLoop();
    return *loop;
}

void TransferLoop::start(TransferRequest request, Done done) {
    auto ex = std::make_unique<Exchange>();
    ex->where = request.url.without_credentials(true).href();
    ex->request = std::move(request);
    ex->done = std::move(done);
    ex->hold = BudgetHold(ex->request.limits.budget);
    // The handle is set up here, on the caller's thread: the one transfer thread is what every
    // exchange waits for, and a thousand set-ups at once were a good part of its work.
    ex->refused = prepare(*ex);
    bool stopped = false;
    bool first = false;
    {
        std::lock_guard hold(impl_->mutex);
        stopped = impl_->stopping;
        first = impl_->incoming.empty();
        if (!stopped) impl_->incoming.push_back(std::move(ex));
    }
    if (stopped) {
        if (ex->done) ex->done(std::unexpected(failure_of(*ex, Failure::Kind::Cancelled, "transfers stopped")));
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

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (sys::ascii_iequals(h.name, name)) return h.value;
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name).has_value(); }

void remove_header(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return sys::ascii_iequals(h.name, name); });
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) {
            switch (c) {
                case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
                case '.': case '^': case '_': case '`': case '|': case '~':
                    ok = true;
                    break;
                default:
                    break;
            }
        }
        if (!ok) return false;
    }
    return true;
}

bool valid_header_value(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool ByteBudget::take(std::uint64_t bytes) {
    std::uint64_t used = used_.load();
    do {
        if (bytes > total_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    std::uint64_t peak = peak_.load();
    while (used + bytes > peak && !peak_.compare_exchange_weak(peak, used + bytes)) {
    }
    return true;
}

BudgetHold::BudgetHold(BudgetHold&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

BudgetHold& BudgetHold::operator=(BudgetHold&& other) noexcept {
    if (this != &other) {
        if (budget_) budget_->give(held_);
        budget_ = std::move(other.budget_);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

BudgetHold::~BudgetHold() {
    if (budget_) budget_->give(held_);
}

bool BudgetHold::cover(std::uint64_t bytes) {
    if (!budget_ || bytes <= held_) return true;
    if (!budget_->take(bytes - held_)) return false;
    held_ = bytes;
    return true;
}

bool is_framing_header(std::string_view name) {
    for (std::string_view framing : {"content-length", "transfer-encoding", "connection", "upgrade", "te", "trailer"})
        if (sys::ascii_iequals(name, framing)) return true;
    return false;
}

std::string basic_authorization(const Url& url) {
    return "Basic " + sys::base64_encode(percent_decode(url.username) + ":" + percent_decode(url.password));
}

std::optional<std::uint64_t> read_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::optional<Url> redirect_target(const ResponseHead& head, const Url& current) {
    int s = head.status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
    auto location = find_header(head.headers, "location");
    if (!location) return std::nullopt;
    auto target = parse_url(*location, current);
    if (!target) return std::nullopt;
    return *target;
}

namespace {

// The state of one redirect chain between its hops.
struct Chain {
    Clock::time_point start = Clock::now();
    std::string method;
    Url url;
    std::optional<std::string> body;
    Headers headers;
    bool secure = false;  // started on https
};

Chain start_chain(const FetchRequest& request) {
    Chain chain;
    chain.method = request.method;
    chain.url = request.url;
    chain.body = request.body;
    if (chain.url.has_credentials()) chain.headers.push_back({"authorization", basic_authorization(chain.url)});
    chain.headers.insert(chain.headers.end(), request.headers.begin(), request.headers.end());
    chain.url = chain.url.without_credentials();
    chain.secure = chain.url.scheme == "https";
    return chain;
}

TransferRequest make_hop(const FetchRequest& request, const Chain& chain, std::optional<Url>* next) {
    TransferRequest hop;
    hop.method = chain.method;
    hop.url = chain.url;
    hop.headers = chain.headers;
    hop.body = chain.body;
    hop.proxy = choose_proxy(request.env, chain.url);
    hop.limits = request.limits;
    if (request.limits.total) {
        auto left = *request.limits.total -
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - chain.start);
        hop.limits.total = std::max(left, std::chrono::milliseconds(0));
    }
    hop.cancel = request.cancel;
    hop.on_chunk = request.on_chunk;
    hop.on_head = [next, current = chain.url, user = request.on_head](const ResponseHead& head) {
        *next = redirect_target(head, current);
        if (*next) return HeadAction::Skip;
        return user ? user(head) : HeadAction::Read;
    };
    return hop;
}

// Moves the chain on to the redirect's target, or says why it may not go there.
std::optional<Failure> follow(const FetchRequest& request, Chain& chain, const Url& next, const Response& response,
                              int redirects) {
    if (redirects >= request.redirects.max)
        return Failure{Failure::Kind::Redirects, next.without_credentials(true).href(), "too many redirects", false,
                       response.head};
    if (next.scheme != "http" && next.scheme != "https")
        return Failure{Failure::Kind::Invalid, next.without_credentials(true).href(),
                       "redirect to an unsupported scheme", false, response.head};
    // Headers meant for a TLS peer (a device's identity, credentials) must not go out in the clear.
    if (chain.secure && next.scheme == "http")
        return Failure{Failure::Kind::Send, next.without_credentials(true).href(), "redirect from https to http",
                       false, response.head};
    int status = response.head.status;
    if (request.redirects.rewrite_method) {
        bool to_get = ((status == 301 || status == 302) && chain.method == "POST") ||
                      (status == 303 && chain.method != "HEAD");
        if (to_get) chain.method = "GET";
        if (to_get || status == 303) {
            chain.body.reset();
            for (const char* name : {"content-type", "content-length", "content-encoding", "transfer-encoding"})
                remove_header(chain.headers, name);
        }
    }
    Url target = next.without_credentials();
    if (request.redirects.drop_credentials_across_hosts &&
        (target.host != chain.url.host || target.port_or_default() != chain.url.port_or_default())) {
        for (const char* name : {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"})
            remove_header(chain.headers, name);
    }
    if (request.redirects.referer) {
        remove_header(chain.headers, "referer");
        if (!(chain.url.scheme == "https" && target.scheme == "http"))
            chain.headers.push_back({"referer", chain.url.without_credentials(true).href()});
    }
    chain.url = std::move(target);
    return std::nullopt;
}

}  // namespace

asio::awaitable<TransferResult> async_fetch(FetchRequest request, TransferLoop& loop) {
    Chain chain = start_chain(request);
    for (int redirects = 0;; ++redirects) {
        std::optional<Url> next;
        auto result = co_await async_transfer(make_hop(request, chain, &next), loop);
        if (!result || !next) co_return result;
        if (auto refused = follow(request, chain, *next, *result, redirects)) co_return std::unexpected(std::move(*refused));
    }
}

std::expected<Response, Failure> transfer(const TransferRequest& request) {
    std::promise<TransferResult> answered;
    auto future = answered.get_future();
    TransferLoop::shared().start(request, [&answered](TransferResult result) { answered.set_value(std::move(result)); });
    return future.get();
}

std::expected<Response, Failure> fetch(const FetchRequest& request) {
    asio::io_context io;
    auto future = asio::co_spawn(io, async_fetch(request), asio::use_future);
    io.run();
    return future.get();
}

}  // namespace lv::net
