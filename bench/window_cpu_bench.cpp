// The processor time the program and its web view's processes take over 10 seconds while its window
// is shown with the page at rest, and while it is hidden in the tray. The real program in its real
// window, in the program tests' world (a virtual display, a session bus, HOME and stand-in state of
// its own), through bench/window_control.mjs, which hides and shows the window as the page does.
//
// "program_cpu_pct" is the program's own process, "web_cpu_pct" its descendants (the web and network
// processes), each in percent of one core over the 10 seconds (user and system time from /proc).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWindow = 10s;

struct ProcStat {
    int parent = 0;
    long long ticks = 0;  // user and system time
};

// Every process of the host, by id: its parent and its processor time so far.
std::map<int, ProcStat> read_processes() {
    std::map<int, ProcStat> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;  // ended meanwhile
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        for (std::string s; fields >> s;) f.push_back(s);
        if (f.size() < 13) continue;
        // After the name: state, ppid (2nd), ..., utime (12th), stime (13th).
        out[std::stoi(name)] = {std::stoi(f[1]), std::stoll(f[11]) + std::stoll(f[12])};
    }
    return out;
}

struct Split {
    long long program = 0, web = 0;
};

// The program's own time and its descendants', by process id (ones that come or go meanwhile are
// matched by id, so only processes present at both readings count).
std::map<int, long long> tree_ticks(int root, const std::map<int, ProcStat>& all) {
    std::map<int, long long> out{{root, all.count(root) ? all.at(root).ticks : 0}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, p] : all)
            if (!out.count(pid) && out.count(p.parent)) out[pid] = p.ticks, grew = true;
    }
    return out;
}

Split used_between(int root, const std::map<int, long long>& before, const std::map<int, long long>& after) {
    Split s;
    for (const auto& [pid, ticks] : after) {
        auto was = before.find(pid);
        if (was == before.end()) continue;
        (pid == root ? s.program : s.web) += ticks - was->second;
    }
    return s;
}

// The harness with the control script, its standard input and output ours.
class Controlled {
public:
    Controlled() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        const fs::path src(LV_SOURCE_DIR);
        const std::string harness = (src / "tests" / "program" / "harness.sh").string();
        const std::string program = (fs::path(LV_BIN_DIR) / "lumenvault-vpn").string();
        const std::string artifacts = (fs::path(LV_BUILD_DIR) / "bench-artifacts" / "window").string();
        std::vector<std::string> args = {"bash", harness, program, artifacts, "bench", "../../bench/window_control.mjs"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = ::posix_spawnp(&harness_, "bash", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) return;
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        const std::string first = line();
        if (first.rfind("pid ", 0) == 0) pid_ = std::stoi(first.substr(4));
        else error_ = "the program did not start: " + first;
    }
    ~Controlled() {
        if (to_) std::fclose(to_);  // the script ends the program with its input
        if (from_) std::fclose(from_);
        if (harness_ > 0) ::waitpid(harness_, nullptr, 0);
    }
    Controlled(const Controlled&) = delete;
    Controlled& operator=(const Controlled&) = delete;

    int pid() const { return pid_; }
    const std::string& error() const { return error_; }

    // "hide" or "show"; true once the window has done it.
    bool ask(const char* what) {
        if (!to_ || !from_) return false;
        std::fprintf(to_, "%s\n", what);
        std::fflush(to_);
        const std::string answer = line();
        if (answer != "ok") error_ = std::string(what) + ": " + answer;
        return answer == "ok";
    }

private:
    std::string line() {
        if (!from_) return "no answer";
        char buf[4096];
        // The script's own output only: the harness's other lines (none when all goes well) are skipped.
        while (std::fgets(buf, sizeof buf, from_)) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (s == "ok" || s.rfind("pid ", 0) == 0 || s.rfind("failed", 0) == 0) return s;
        }
        return "the control script ended";
    }

    pid_t harness_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    int pid_ = 0;
    std::string error_;
};

Controlled& controlled() {
    static Controlled c;
    return c;
}

void WindowCpu(benchmark::State& state, bool hidden) {
    auto& c = controlled();
    if (!c.pid()) return state.SkipWithError(c.error().c_str());
    if (!c.ask(hidden ? "hide" : "show")) return state.SkipWithError(c.error().c_str());
    // The change itself (the last frame, the page told) is not what is measured.
    std::this_thread::sleep_for(1s);
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        const auto before = tree_ticks(c.pid(), read_processes());
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto after = tree_ticks(c.pid(), read_processes());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const Split used = used_between(c.pid(), before, after);
        state.SetIterationTime(seconds);
        state.counters["program_cpu_pct"] = 100.0 * double(used.program) / tick / seconds;
        state.counters["web_cpu_pct"] = 100.0 * double(used.web) / tick / seconds;
        state.counters["processes"] = double(after.size());
    }
}

BENCHMARK_CAPTURE(WindowCpu, shown, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(WindowCpu, hidden, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return lv::bench::run_benchmarks(argc, argv, {}); }
