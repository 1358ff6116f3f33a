// 1,000 page requests at once to a server on 127.0.0.1 that answers each 200 ms after its request
// arrived, as a distant server would: the wall time until all are answered, the threads alive at the
// peak and the peak resident memory. The server is a process of its own. "CurlMulti" is the anchor:
// the same requests made by one libcurl multi handle directly, all at once. "Awaited" is the program's
// road (each request awaited on the transfer loop); "BlockingPool" is the road the requests took
// before, one blocked thread of the 16-thread blocking pool per request, kept for comparison: it
// answers 16 requests per 200 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/child_server.hpp"
#include "bench/ratio.hpp"
#include "net/redirects.hpp"
#include "net/transfer.hpp"
#include "src/main/http.hpp"
#include "src/runtime/runtime.hpp"

namespace {

constexpr int kRequests = 1000;
constexpr auto kAnswerDelay = std::chrono::milliseconds(200);
constexpr std::string_view kServeFlag = "--serve-delayed";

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

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The server's side, one thread: reads each request head, answers "ok" kAnswerDelay after the head
// has arrived and closes. It ends with the benchmark.
int serve_delayed() {
    if (!lv::bench::serve_as_child()) return 1;
    const pid_t parent = ::getppid();
    raise_descriptor_limit();
    const int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 4096) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    if (!lv::bench::announce_port(ntohs(address.sin_port))) return 1;

    using Clock = std::chrono::steady_clock;
    struct Connection {
        std::string head;
        std::optional<Clock::time_point> due;  // set once the head is whole
    };
    std::unordered_map<int, Connection> connections;
    std::vector<pollfd> fds;
    while (::getppid() == parent) {
        fds.assign(1, {listen_fd, POLLIN, 0});
        auto wait = std::chrono::milliseconds(100);
        const auto now = Clock::now();
        for (const auto& [fd, connection] : connections) {
            if (!connection.due) {
                fds.push_back({fd, POLLIN, 0});
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*connection.due - now);
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        for (int fd; (fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            connections[fd];
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            auto& connection = connections[fd];
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) {
                ::close(fd);
                connections.erase(fd);
                continue;
            }
            connection.head.append(buffer, static_cast<std::size_t>(n));
            if (connection.head.find("\r\n\r\n") != std::string::npos) connection.due = Clock::now() + kAnswerDelay;
        }
        const auto answered = Clock::now();
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->second.due || *it->second.due > answered) {
                ++it;
                continue;
            }
            static constexpr char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::send(it->first, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(it->first);
            it = connections.erase(it);
        }
    }
    return 0;
}

class DelayedServer {
public:
    std::string url() const { return "http://127.0.0.1:" + std::to_string(child_.port()) + "/r"; }

private:
    lv::bench::ChildServer child_{{std::string(kServeFlag)}};
};

// Samples this process's thread count every 5 ms while it lives, so the peak is seen while the
// requests are in flight. Its own thread is not counted.
class ThreadSampler {
public:
    ThreadSampler()
        : thread_([this] {
              for (int rounds = 0; !stop_ && rounds < 60'000; ++rounds) {
                  peak_ = std::max(peak_.load(), status_field("Threads") - 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ThreadSampler() { stop(); }
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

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

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The anchor's run: every request on one libcurl multi handle, all added at once; the number of
// them answered "ok".
int curl_multi_all(const std::string& url) {
    CURLM* multi = curl_multi_init();
    std::vector<std::string> bodies(kRequests);
    std::vector<CURL*> easies;
    for (auto& body : bodies) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &body);
        curl_multi_add_handle(multi, easy);
        easies.push_back(easy);
    }
    int ok = 0, running = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            std::string* body = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &body);
            if (message->data.result == CURLE_OK && *body == "ok") ++ok;
        }
        if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running && std::chrono::steady_clock::now() < deadline);
    for (CURL* easy : easies) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    return ok;
}

enum class Road { CurlMulti, Awaited, BlockingPool };

template <Road kRoad>
void BM_ThousandRequestsAtOnce(benchmark::State& state) {
    raise_descriptor_limit();
    DelayedServer server;
    // Made for every road, the anchor's too, so each starts from the same threads.
    lv::runtime::Runtime runtime({0, 16});
    lv::net::TransferLoop::shared();  // started before the count: it is part of the program's lasting threads
    const long threads_before = status_field("Threads");
    long peak = 0, rss = 0, growth = 0;
    for (auto _ : state) {
        reset_peak_rss();
        const long rss_before = status_field("VmRSS");
        ThreadSampler sampler;
        std::atomic<int> ok{0};
        auto begun = std::chrono::steady_clock::now();
        if constexpr (kRoad == Road::CurlMulti) {
            ok = curl_multi_all(server.url());
        } else {
            std::promise<void> all;
            auto finished = all.get_future();
            for (int i = 0; i < kRequests; ++i) {
                if constexpr (kRoad == Road::Awaited)
                    runtime.spawn([&, url = server.url()](std::uint64_t) { return awaited(url, &ok, &all); }, nullptr);
                else
                    runtime.spawn(
                        [&, url = server.url()](std::uint64_t) { return on_the_pool(&runtime, url, &ok, &all); },
                        nullptr);
            }
            finished.wait();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        if (ok != kRequests) state.SkipWithError("not every request was answered");
        peak = std::max(peak, sampler.stop());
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

BENCHMARK_TEMPLATE(BM_ThousandRequestsAtOnce, Road::CurlMulti)->Name("ThousandRequestsAtOnce/CurlMulti")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_ThousandRequestsAtOnce, Road::Awaited)->Name("ThousandRequestsAtOnce/Awaited")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// 1,000 / 16 rounds of 200 ms each: two runs are enough to show it.
BENCHMARK_TEMPLATE(BM_ThousandRequestsAtOnce, Road::BlockingPool)->Name("ThousandRequestsAtOnce/BlockingPool")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == kServeFlag) return serve_delayed();
    return lv::bench::run_benchmarks(
        argc, argv,
        {{"ThousandRequestsAtOnce/Awaited", "ThousandRequestsAtOnce/CurlMulti", "awaited / libcurl multi"},
         {"ThousandRequestsAtOnce/BlockingPool", "ThousandRequestsAtOnce/CurlMulti", "blocking pool / libcurl multi"}});
}
