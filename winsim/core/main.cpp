// core/xray.exe: runs the real core — Debian's v2ray, which reads the same configuration with
// "-config" — as its child, for the engine's exact command line "run -c PATH". The child dies with
// the launcher: PR_SET_PDEATHSIG covers a killed launcher, and SIGTERM/SIGINT/SIGHUP are passed on.
// The child's standard error joins standard output, where the real core reports a bad configuration
// (a Go panic of v2ray becomes the real core's one "Failed to start: ..." line).
//
// Fake modes for tests, from core-mode.json in the state folder: "listen" (accept on the
// configuration's SOCKS and HTTP inbound ports, no v2ray), "never-listen", "exit-now".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winsim/state.hpp"
#include "winsim/tool.hpp"

using namespace lv::winsim;

namespace {

volatile sig_atomic_t g_child = 0;

void forward(int sig) {
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

[[noreturn]] void run_forever() {
    for (;;) ::pause();
}

void write_out(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// v2ray's standard error, passed on to standard output line by line, except that a Go panic (how
// v2ray reports a configuration it cannot load) becomes the one line the real core prints,
// "Failed to start: " and the reason, without the goroutine trace after it.
void relay_errors(int fd) {
    std::string pending;
    bool in_panic = false;
    char buffer[4096];
    auto emit = [&](std::string_view line) {
        if (in_panic) return;
        if (line.starts_with("panic: ")) {
            in_panic = true;
            write_out("Failed to start: ");
            write_out(line.substr(7));
            return;
        }
        write_out(line);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            emit(std::string_view(pending).substr(start, nl + 1 - start));
        pending.erase(0, start);
    }
    if (!pending.empty()) emit(pending + "\n");
}

int run_real(const std::filesystem::path& state, const std::string& config) {
    const char* v2ray = std::getenv("LV_WINSIM_V2RAY");
    const std::string program = v2ray && *v2ray ? v2ray : "/usr/bin/v2ray";
    std::fflush(stdout);

    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);

    // A termination that arrives before the child's pid is known waits until it can be passed on.
    sigset_t forwarded, previous;
    sigemptyset(&forwarded);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&forwarded, sig);
    sigprocmask(SIG_BLOCK, &forwarded, &previous);

    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::printf("Failed to start: pipe: %s\n", std::strerror(errno));
        return 1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::printf("Failed to start: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);  // the launcher died before the line above
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::dup2(err_pipe[1], STDERR_FILENO);
        const char* argv[] = {program.c_str(), "-config", config.c_str(), nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        std::printf("Failed to start: %s: %s\n", program.c_str(), std::strerror(errno));
        std::fflush(stdout);
        ::_exit(127);
    }
    g_child = pid;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    append_journal(state, "xray.exe", {}, Json{{"event", "child"}, {"child_pid", pid}});
    ::close(err_pipe[1]);
    relay_errors(err_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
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
