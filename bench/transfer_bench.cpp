// 1,000 page requests at once to a server on 127.0.0.1: the wall time until all are answered, the
// threads alive at the peak and the peak resident memory. "Awaited" is the program's road (each
// request awaited on the transfer loop); "BlockingPool" is the road the requests took before, one
// blocked thread of the 16-thread blocking pool per request, kept for comparison.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/redirects.hpp"
#include "net/transfer.hpp"
#include "src/main/http.hpp"
#include "src/runtime/runtime.hpp"

namespace {

constexpr int kRequests = 1000;

long status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    return 0;
}

// Resets the peak resident size, so that each run reports its own.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A one-thread server: reads each request head, answers "ok" and closes. It samples the process's
// thread count while it works, so the peak is seen while the requests are in flight.
class Server {
public:
    Server() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 4096);
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/r"; }
    long peak_threads() const { return peak_threads_.load(); }
    void reset() { peak_threads_ = 0; }

private:
    void run() {
        std::unordered_map<int, std::string> pending;
        auto last_sample = std::chrono::steady_clock::now();
        while (!stop_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (const auto& [fd, data] : pending) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            auto now = std::chrono::steady_clock::now();
            if (now - last_sample > std::chrono::milliseconds(5)) {
                last_sample = now;
                long threads = status_field("Threads");
                if (threads > peak_threads_) peak_threads_ = threads;
            }
            for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                pending[fd];
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const int fd = fds[i].fd;
                char buffer[4096];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) pending[fd].append(buffer, static_cast<std::size_t>(n));
                if (n > 0 && pending[fd].find("\r\n\r\n") == std::string::npos) continue;
                if (n > 0) {
                    static constexpr char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                    (void)!::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                } else if (n < 0 && errno == EAGAIN) {
                    continue;
                }
                ::close(fd);
                pending.erase(fd);
            }
        }
        for (const auto& [fd, data] : pending) ::close(fd);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_threads_{0};
    std::thread thread_;
};

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

lv::runtime::Task<void> awaited(std::string url, std::atomic<int>* ok, std::promise<void>* all) {
    // A named request, moved: GCC 12 destroys a temporary argument of a coroutine call twice.
    lv::app::Request request{std::move(url), "GET", {}, std::nullopt};
    auto reply = co_await lv::app::send_request(std::move(request));
    if (reply && reply->body == "ok") ++*ok;
    static std::atomic<int> done{0};
    if (++done % kRequests == 0) all->set_value();
}

std::expected<int, std::string> blocked(std::string url) {
    lv::net::FetchRequest request;
    request.url = *lv::net::parse_url(url);
    auto response = lv::net::fetch(request);
    return response && response->body == "ok" ? 1 : 0;
}

std::function<std::expected<int, std::string>()> blocked_job(std::string url) {
    return [url = std::move(url)] { return blocked(url); };
}

lv::runtime::Task<void> on_the_pool(lv::runtime::Runtime* runtime, std::string url, std::atomic<int>* ok,
                                    std::promise<void>* all) {
    // The job is made outside the coroutine body: GCC 12 mishandles lambda captures written inside one.
    auto reply = co_await runtime->blocking<std::expected<int, std::string>>(blocked_job(std::move(url)));
    if (reply && *reply && **reply == 1) ++*ok;
    static std::atomic<int> done{0};
    if (++done % kRequests == 0) all->set_value();
}

template <bool kAwaited>
void BM_ThousandRequestsAtOnce(benchmark::State& state) {
    raise_descriptor_limit();
    Server server;
    lv::runtime::Runtime runtime({0, 16});
    lv::net::TransferLoop::shared();  // started before the count: it is part of the program's lasting threads
    const long threads_before = status_field("Threads");
    long peak = 0, rss = 0, growth = 0;
    for (auto _ : state) {
        server.reset();
        reset_peak_rss();
        const long rss_before = status_field("VmRSS");
        std::atomic<int> ok{0};
        std::promise<void> all;
        auto finished = all.get_future();
        auto begun = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            if constexpr (kAwaited)
                runtime.spawn([&, url = server.url()](std::uint64_t) { return awaited(url, &ok, &all); }, nullptr);
            else
                runtime.spawn([&, url = server.url()](std::uint64_t) { return on_the_pool(&runtime, url, &ok, &all); },
                              nullptr);
        }
        finished.wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        if (ok != kRequests) state.SkipWithError("not every request was answered");
        peak = std::max(peak, server.peak_threads());
        const long hwm = status_field("VmHWM");
        rss = std::max(rss, hwm);
        growth = std::max(growth, hwm - rss_before);
    }
    state.counters["threads_peak"] = static_cast<double>(peak);
    state.counters["threads_idle"] = static_cast<double>(threads_before);
    state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
    // What the run itself added: the peak above also holds what an earlier run left resident.
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

BENCHMARK_TEMPLATE(BM_ThousandRequestsAtOnce, true)->Name("ThousandRequestsAtOnce/Awaited")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_ThousandRequestsAtOnce, false)->Name("ThousandRequestsAtOnce/BlockingPool")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
