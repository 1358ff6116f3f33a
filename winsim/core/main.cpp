// core/xray.exe: runs the real core — Debian's v2ray, which reads the same configuration with
// "-config" — for the engine's exact command line "run -c PATH". It execs v2ray in its own process,
// so the process the engine started, killed and waited for is the core itself: once it is reaped,
// its ports are free, as with the real core. LV_WINSIM_IMAGE in its environment names the image it
// was started as, which is how the PowerShell stand-in's stop by path still finds it. The core's
// standard error joins standard output, where the real core reports a bad configuration; a Go panic
// of v2ray (how it reports some of them) prints its one reason line without the goroutine trace.
//
// Fake modes for tests, from core-mode.json in the state folder: "listen" (accept on the
// configuration's SOCKS and HTTP inbound ports, no v2ray), "never-listen", "exit-now".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winsim/state.hpp"
#include "winsim/tool.hpp"

using namespace lv::winsim;

namespace {

[[noreturn]] void run_forever() {
    for (;;) ::pause();
}

int run_real(const std::filesystem::path& state, const std::string& config) {
    const char* v2ray = std::getenv("LV_WINSIM_V2RAY");
    const std::string program = v2ray && *v2ray ? v2ray : "/usr/bin/v2ray";
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("LV_WINSIM_IMAGE", self.c_str(), 1);
    ::setenv("GOTRACEBACK", "none", 1);
    // Journalled as "child" for the tests that look for the process running v2ray: it is this one.
    append_journal(state, "xray.exe", {}, Json{{"event", "child"}, {"child_pid", ::getpid()}});
    std::fflush(stdout);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {program.c_str(), "-config", config.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    std::printf("Failed to start: %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}

std::vector<std::pair<std::string, int>> inbound_ports(const std::string& config_path) {
    std::ifstream in(config_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Json config = Json::parse(text.str(), nullptr, false);
    std::vector<std::pair<std::string, int>> ports;
    if (config.is_discarded() || !config.contains("inbounds") || !config["inbounds"].is_array()) return ports;
    for (const auto& inbound : config["inbounds"]) {
        if (!inbound.is_object() || !inbound.contains("port") || !inbound["port"].is_number_integer()) continue;
        const std::string protocol = inbound.value("protocol", "");
        if (protocol != "socks" && protocol != "http") continue;
        std::string listen = "127.0.0.1";
        if (inbound.contains("listen") && inbound["listen"].is_string()) listen = inbound["listen"].get<std::string>();
        ports.emplace_back(listen, inbound["port"].get<int>());
    }
    return ports;
}

int run_listen(const std::string& config) {
    std::vector<int> sockets;
    for (const auto& [address, port] : inbound_ports(config)) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
            std::printf("Failed to start: listen %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
            return 1;
        }
        sockets.push_back(s);
    }
    std::printf("fake core: listening on %zu ports\n", sockets.size());
    std::fflush(stdout);
    std::vector<pollfd> fds;
    for (int s : sockets) fds.push_back({s, POLLIN, 0});
    if (fds.empty()) run_forever();
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;
        for (auto& f : fds) {
            if (f.revents & POLLIN) {
                const int c = ::accept4(f.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c);
            }
        }
    }
}

}  // namespace

static int run(int argc, char** argv) {
    const std::filesystem::path state = state_dir();
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = core_mode(state);
    Json extra = Json::object();
    extra["mode"] = mode;
    const char* asset = std::getenv("XRAY_LOCATION_ASSET");
    extra["env"] = Json{{"XRAY_LOCATION_ASSET", asset ? Json(asset) : Json()}};
    append_journal(state, "xray.exe", args, extra);

    if (args.size() != 3 || args[0] != "run" || args[1] != "-c") {
        std::fprintf(stderr, "usage: xray.exe run -c CONFIG\n");
        return 2;
    }
    const std::string& config = args[2];
    if (mode == "exit-now") {
        std::printf("Failed to start: fake core exits at once\n");
        return 23;
    }
    if (mode == "never-listen") {
        std::printf("fake core: started, never listens\n");
        std::fflush(stdout);
        run_forever();
    }
    if (mode == "listen") return run_listen(config);
    return run_real(state, config);
}

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, run); }
