// The road of a connect through the dispatcher, with real parts: the subscription from an HTTPS
// server on 127.0.0.1, the real core (via the core launcher) connecting to a second core that acts as
// the remote server, the Windows stand-ins, and an HTTP request carried through the core's HTTP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/src/sys/process.hpp"
#include "src/main/subscription.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/base64.hpp"
#include "src/runtime/runtime.hpp"
#include "tests/support/raw_server.hpp"
#include "updater/settings.hpp"

namespace lv::app {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;

// Whether something accepts a TCP connection on 127.0.0.1 at the port.
bool port_accepts(std::uint16_t port) {
    // Each probe uses a new socket and closes it straight after, whether the connect was accepted
    // or refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a blocking socket connect returns once the loopback peer accepts or refuses; 0 means
    // something is listening.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A port that was free a moment ago: bound to 0 by the system, then closed again.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    // If bind or getsockname fails, port stays 0 and 0 is returned.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The "remote server": a second core with a shadowsocks inbound that sends traffic on directly. It runs
// the core directly, not from the program's core folder, whose copies the clean-up may stop.
class RemoteCore {
public:
    // port_ is chosen before the config is written, so the file names the port this core will
    // listen on and port() reports.
    explicit RemoteCore(const std::filesystem::path& dir) : port_(free_port()) {
        const auto config = dir / "remote.json";
        // Doubled braces are fmt's escape for literal braces; the one {} takes the port. The
        // method and password must match those subscription_json gives the client.
        std::ofstream(config) << fmt::format(
            R"({{"inbounds":[{{"listen":"127.0.0.1","port":{},"protocol":"shadowsocks",)"
            R"("settings":{{"method":"aes-128-gcm","password":"secret","network":"tcp"}}}}],)"
            R"("outbounds":[{{"protocol":"freedom"}}]}})",
            port_);
        sys::Command command = sys::hidden_command("/usr/bin/v2ray");
        command.args = {"-config", config.string()};
        command.stdout_stream = sys::log_stdio(dir / "remote.log");
        // Standard output goes to remote.log, which diagnostics() shows; standard error is
        // discarded.
        command.stderr_stream = sys::Stdio::null();
        auto started = sys::start_process(command);
        // A failed start leaves process_ empty: ready() then returns false and the destructor does
        // nothing.
        if (started) process_ = std::move(*started);
    }
    // Kills, then waits so the child is reaped; both results are ignored.
    ~RemoteCore() {
        if (!process_) return;
        (void)process_->kill();
        (void)process_->wait();
    }
    bool ready() {
        // Polls every 50 ms for up to 10 s, and returns false early if the process never started
        // or has exited, so a core that fails to start is reported at once instead of after the
        // deadline.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (port_accepts(port_)) return true;
            if (!process_ || process_->has_exited()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::optional<sys::ChildProcess> process_;
};

std::string subscription_json(std::uint16_t remote_port, std::initializer_list<const char*> names) {
    std::string out = "[";
    for (const char* name : names) {
        if (out.size() > 1) out += ",";
        out += fmt::format(
            R"({{"remarks":"{}","outbounds":[{{"protocol":"shadowsocks","tag":"proxy","settings":{{"servers":[)"
            R"({{"address":"127.0.0.1","port":{},"method":"aes-128-gcm","password":"secret"}}]}},)"
            R"("streamSettings":{{"network":"tcp"}}}},{{"protocol":"freedom","tag":"direct"}}]}})",
            name, remote_port);
    }
    return out + "]";
}


// The local web server that a request through the core reaches.
struct TargetServer {
    test::HttpServer server;
    TargetServer() {
        // The reply is fixed text that tests compare byte for byte, whether it was fetched through
        // the core or directly.
        server.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("привет через ядро", "text/plain");
        });
        server.start();
    }
    int port() const { return server.port(); }
};

// The subscription server: what it answers, and the headers of the last request it got.
struct SubscriptionServer {
    // Serves HTTPS with the shared good certificate, which Road makes the client trust through
    // SSL_CERT_FILE.
    test::HttpServer server{test::shared_pki().good};
    std::mutex mutex;
    httplib::Headers last_headers;
    std::string json;

    SubscriptionServer() {
        // Every handler records the request's headers first, so header() describes the last
        // request even after the 404 and unknown-format answers.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard hold(mutex);
            last_headers = req.headers;
        };
        server.http().Get("/sub.json", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard hold(mutex);
            // Line breaks and spaces around the list mean the loader must trim the body before it
            // parses it.
            res.set_content("\r\n  " + json + "\n", "application/json");
        });
        server.http().Get("/sub.b64", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard hold(mutex);
            // The same list, base64 encoded without padding and split into lines, for the loader's
            // base64 path.
            res.set_content(test::base64_encode(json, test::Base64Form::UnpaddedLines), "text/plain");
        });
        server.http().Get("/missing", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 404;
            res.set_content(R"({"error":"no such subscription"})", "application/json");
        });
        server.http().Get("/empty", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // A single share link, not a JSON list; the loader answers with its
            // empty-or-unknown-format message.
            res.set_content("vless://id@127.0.0.1:443#share-link", "text/plain");
        });
        server.start();
    }
    std::string header(const std::string& name) {
        std::lock_guard hold(mutex);
        std::string all;
        // Joins every value sent under the name with '|'; an empty string means no header of that
        // name arrived.
        for (auto [it, end] = last_headers.equal_range(name); it != end; ++it) all += (all.empty() ? "" : "|") + it->second;
        return all;
    }
};

// Brings up the target server, the subscription server and the remote core in declaration order
// for each test, and offers helpers to load a subscription, send traffic through the core and read
// the logs.
struct Road : AppFixture {
    test::ScopedEnv env;
    TargetServer target;
    SubscriptionServer subscription;
    // Last: its port is picked while the servers above already hold theirs.
    RemoteCore remote{dir.path()};

    Road() {
        // Clears every proxy variable so the program's own downloads reach the local servers
        // directly, whatever the machine running the test has set.
        env.set("SSL_CERT_FILE", test::shared_pki().ca_cert.string());
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy",
                                 "NO_PROXY", "no_proxy"})
            env.unset(name);
    }

    // Sends load_subscription with the server's URL for path and the given hwid; the text is a
    // JSON list on success or a message on failure.
    std::string load(const std::string& path, const std::string& hwid = "hw-1") {
        return call("load_subscription", nlohmann::json{{"url", subscription.server.url(path)}, {"hwid", hwid}}.dump())
            .text;
    }

    // A GET of the local target through the core's HTTP inbound; the body of a 200 answer.
    std::optional<std::string> through_core() {
        // The port comes from the running engine, so a connect must have succeeded first.
        const std::uint16_t port = state->engine->lock()->http_port;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A 10 s receive timeout keeps a silent core from hanging the test.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string response;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string host = "127.0.0.1:" + std::to_string(target.port());
            // An absolute URL in the request line is the form an HTTP proxy expects; Connection:
            // close lets the stream end, which ends the recv loop.
            const std::string request =
                "GET http://" + host + "/hello HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        const auto body = response.find("\r\n\r\n");
        // No connection, a timeout, a non-200 status or a missing header end all give nullopt.
        if (!response.starts_with("HTTP/1.1 200") || body == std::string::npos) return std::nullopt;
        return response.substr(body + 4);
    }

    std::string diagnostics() {
        // Attached to assertions so a failure shows the program's log, the core's log and the
        // remote core's log.
        return "\napp.log:\n" + test::read_text(dir / "data" / "app.log") + "\nxray.log:\n" +
               test::read_text(dir / "data" / "xray.log") + "\nremote.log:\n" + test::read_text(dir / "remote.log");
    }

    // The core's own child goes a moment after the launcher: wait, with a bound, for the port to close.
    bool port_closes(std::uint16_t port) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            if (!port_accepts(port)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::size_t count_lines(std::string_view prefix) {
        std::size_t n = 0;
        // A bool adds as 0 or 1, so n counts the log lines that start with prefix.
        for (const auto& line : log()) n += line.starts_with(prefix);
        return n;
    }
};

TEST(ConnectRoad, SubscriptionConnectTrafficDisconnect) {
    Road f;
    // Every test waits for the remote core first; without it no connect could carry traffic.
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"Локальный"});
    // Set before the load, since the device model header is taken from COMPUTERNAME when the
    // subscription is fetched.
    f.env.set("COMPUTERNAME", "ОФИС-ПК");

    // The reply lists each server with its position, its remarks as name and its transport; the
    // hwid passed here is what the server sees as x-hwid below.
    EXPECT_EQ(f.load("/sub.json", "device-42"), R"([{"index":0,"name":"Локальный","transport":"tcp"}])");
    EXPECT_EQ(f.subscription.header("User-Agent"), "v2rayNG/1.10.7");
    EXPECT_EQ(f.subscription.header("Accept"), "text/plain");
    EXPECT_EQ(f.subscription.header("x-hwid"), "device-42");
    EXPECT_EQ(f.subscription.header("x-device-os"), "Windows");
    EXPECT_EQ(f.subscription.header("x-ver-os"), "10.0.19045.0");  // the stand-in's Windows version
    EXPECT_EQ(f.subscription.header("x-device-model"), "ОФИС-ПК");

    EXPECT_EQ(f.call("connect", R"({"index":0,"tun":false})").text, "null");
    EXPECT_EQ(f.call("status").text, R"({"state":"connected","mode":"proxy","elevated":false})");
    EXPECT_EQ(f.through_core(), "привет через ядро") << f.diagnostics();
    // Read while still connected, because the same port is checked again after the disconnect.
    const std::uint16_t http_port = f.state->engine->lock()->http_port;
    auto proxy = winsim::reg_value(f.winsim.path(), "ProxyServer");
    ASSERT_TRUE(proxy);
    // The system proxy setting must point at the very HTTP port the core listens on.
    EXPECT_EQ(proxy->data, "127.0.0.1:" + std::to_string(http_port));

    // The page's own requests go out directly, not through the core.
    const std::string direct = nlohmann::json{{"request", {{"url", "http://127.0.0.1:" + std::to_string(f.target.port()) + "/hello"},
                                                           {"method", "get"}}}}.dump();
    EXPECT_EQ(f.call("http", direct).text, R"({"status":200,"body":"привет через ядро"})");

    EXPECT_EQ(f.call("disconnect").text, "null");
    EXPECT_EQ(f.call("status").text, R"({"state":"disconnected","mode":"proxy","elevated":false})");
    // Disconnect must stop the core: its port stops accepting within 5 s, and the proxy setting is
    // switched off.
    EXPECT_TRUE(f.port_closes(http_port));
    EXPECT_EQ(winsim::reg_value(f.winsim.path(), "ProxyEnable")->data, 0);
}

TEST(ConnectRoad, Base64BodyAndDefaultDeviceModel) {
    Road f;
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"Первый", "Второй"});
    f.env.unset("COMPUTERNAME");
    // Two servers from the base64 body; connecting to index 1 picks the second, which the single
    // log line naming it confirms.
    EXPECT_EQ(f.load("/sub.b64"),
              R"([{"index":0,"name":"Первый","transport":"tcp"},{"index":1,"name":"Второй","transport":"tcp"}])");
    EXPECT_EQ(f.subscription.header("x-device-model"), "Windows PC");
    EXPECT_EQ(f.call("connect", R"({"index":1,"tun":false})").text, "null");
    EXPECT_EQ(f.through_core(), "привет через ядро");
    EXPECT_EQ(f.count_lines("подключение: сервер «Второй»"), 1u);
    EXPECT_EQ(f.call("disconnect").text, "null");
}

TEST(ConnectRoad, FailedDownloadsKeepTheStoredList) {
    Road f;
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"Старый"});
    ASSERT_EQ(f.load("/sub.json"), R"([{"index":0,"name":"Старый","transport":"tcp"}])");

    // Each failed load answers with its own message and leaves the earlier one-server list in
    // place.
    EXPECT_EQ(f.load("/missing"), "сервер подписки ответил 404");
    EXPECT_EQ(f.load("/empty"), "подписка пуста или в незнакомом формате");
    // A port that was free a moment ago, so nothing answers there and the load gets the
    // no-connection message.
    const std::uint16_t closed = free_port();
    EXPECT_EQ(f.call("load_subscription",
                     nlohmann::json{{"url", "https://127.0.0.1:" + std::to_string(closed) + "/"}, {"hwid", "h"}}.dump())
                  .text,
              "нет соединения с сервером. Проверьте интернет.");

    // A connect by position still takes the first list's server.
    EXPECT_EQ(f.call("connect", R"({"index":0,"tun":false})").text, "null");
    EXPECT_EQ(f.count_lines("подключение: сервер «Старый»"), 1u);
    // Index 1 lies past the one-server list, so connect answers with a message instead of null.
    EXPECT_EQ(f.call("connect", R"({"index":1,"tun":false})").text, "сервер не выбран");
    EXPECT_EQ(f.call("disconnect").text, "null");
}

TEST(ConnectRoad, TwoConnectsAtOnceAreBothAnsweredOneAfterTheOther) {
    Road f;
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"A", "B"});
    ASSERT_NE(f.load("/sub.json").find("\"B\""), std::string::npos);

    // send returns at once with a pending reply, so both connects are queued before either is
    // answered.
    auto first = f.send("connect", R"({"index":0,"tun":false})");
    auto second = f.send("connect", R"({"index":1,"tun":false})");
    ASSERT_TRUE(first.handled && second.handled);
    EXPECT_EQ(first.reply->wait()->text, "null");
    EXPECT_EQ(second.reply->wait()->text, "null");

    // Serialised: each connect's lines run to "ядро слушает порт" before the next one begins.
    std::vector<std::string> steps;
    for (const auto& line : f.log())
        if (line.starts_with("подключение: ") || line == "ядро слушает порт") steps.push_back(line.substr(0, 40));
    // Two connects give two start lines and two port lines; start, port, start, port shows that
    // the second connect began only after the first had finished.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(steps[0].starts_with("подключение: "));
    EXPECT_EQ(steps[1], "ядро слушает порт");
    EXPECT_TRUE(steps[2].starts_with("подключение: "));
    EXPECT_EQ(steps[3], "ядро слушает порт");
    // After both, the engine is connected and still carries traffic.
    EXPECT_EQ(f.call("status").text, R"({"state":"connected","mode":"proxy","elevated":false})");
    EXPECT_EQ(f.through_core(), "привет через ядро") << f.diagnostics();
    EXPECT_EQ(f.call("disconnect").text, "null");
}

TEST(ConnectRoad, DisconnectDuringAConnectWaitsForIt) {
    Road f;
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"A"});
    ASSERT_NE(f.load("/sub.json").find("\"A\""), std::string::npos);

    // send returns at once; the loop below polls every 5 ms, for up to 20 s, until the connect's
    // first log line appears.
    auto connect = f.send("connect", R"({"index":0,"tun":false})");
    // Once the engine has begun (its first line), the connect holds the Engine lock.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         f.count_lines("подключение: ") == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.count_lines("подключение: "), 1u);
    // Sent while the connect is still running, so it must wait for the Engine lock rather than run
    // first.
    auto disconnect = f.send("disconnect");
    auto connected = connect.reply->wait();
    auto disconnected = disconnect.reply->wait();
    ASSERT_TRUE(connected && disconnected);
    EXPECT_EQ(connected->text, "null");
    EXPECT_EQ(disconnected->text, "null");
    // The connect's reply carries the lower order, so it was answered before the disconnect.
    EXPECT_LT(connected->order, disconnected->order);
    EXPECT_EQ(f.call("status").text, R"({"state":"disconnected","mode":"proxy","elevated":false})");
    // After the disconnect no traffic passes, so through_core gives nullopt.
    EXPECT_FALSE(f.through_core());
}

// Requests and update checks that wait on silent servers hold no thread: on a run time of two workers,
// with 64 hanging page requests and 8 hanging checks, connect, disconnect and the next request are
// all answered while every one of the hanging calls still hangs. Order, not speed: a loaded machine
// only makes each step slower.
TEST(ConnectRoad, HangingRequestsNeverHoldUpTheEngine) {
    // Configures the shared runtime before Road creates anything that runs on it.
    ASSERT_TRUE(runtime::Runtime::configure_shared({2, 16}));
    Road f;
    ASSERT_TRUE(f.remote.ready());
    f.subscription.json = subscription_json(f.remote.port(), {"Локальный"});
    ASSERT_EQ(f.load("/sub.json"), R"([{"index":0,"name":"Локальный","transport":"tcp"}])");
    updater::UpdateSettings settings;
    // The checks go to an HTTPS URL, so with HTTPS_PROXY set below they go out as a CONNECT to the
    // silent server.
    settings.endpoints = {"https://updates.test/updates/{{target}}-{{arch}}.json"};
    settings.pubkey = "unused";
    // Placed in the app's managed state before any check_update is sent.
    f.app.state().manage(std::make_shared<updater::UpdateSettings>(std::move(settings)));

    std::vector<std::shared_ptr<test::FakeReply>> hanging;
    // True while no hanging reply has been answered; checked after each step below.
    auto none_answered = [&] {
        for (const auto& reply : hanging)
            if (reply->answered()) return false;
        return true;
    };
    {
        // Accepts, reads the request (a page request, or the checks' CONNECT), and never answers.
        test::RawServer silent([](test::RawConnection& c) {
            // Reads the request so it counts at the server, then blocks until the server stops,
            // leaving the client without an answer.
            c.read_request();
            c.wait_for_stop();
        });
        // Set after the subscription load, so that load is not sent to the silent server.
        f.env.set("HTTPS_PROXY", silent.url(""));
        auto request = [&](int i) {
            return nlohmann::json{{"request", {{"url", silent.url("/wait/" + std::to_string(i))}, {"method", "GET"}}}}
                .dump();
        };
        for (int i = 0; i < 64; ++i) hanging.push_back(f.send("http", request(i)).reply);
        for (int i = 0; i < 8; ++i) hanging.push_back(f.send("check_update").reply);
        // 72 is 64 page requests plus 8 checks; all must be waiting at the server before the
        // engine calls, or the steps below would not show that they hold no thread.
        ASSERT_TRUE(silent.wait_for_requests(72, 60s)) << silent.requests().size() << " reached the server";

        EXPECT_EQ(f.call("connect", R"({"index":0,"tun":false})").text, "null") << f.diagnostics();
        EXPECT_TRUE(none_answered()) << "a hanging call was answered before the connect";
        EXPECT_EQ(f.call("disconnect").text, "null") << f.diagnostics();
        EXPECT_TRUE(none_answered()) << "a hanging call was answered before the disconnect";

        // A 65th request sent after the engine calls must still reach the server, making 73 in
        // all.
        hanging.push_back(f.send("http", request(64)).reply);
        EXPECT_TRUE(silent.wait_for_requests(73, 60s)) << "the 65th request did not reach its server";
        EXPECT_TRUE(none_answered()) << "a hanging call was answered while the server was silent";
    }
    // The server is gone: every waiting call is answered.
    for (const auto& reply : hanging) EXPECT_TRUE(reply->wait(60s));
}

}  // namespace
}  // namespace lv::app
