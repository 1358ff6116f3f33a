#pragma once
// A server on 127.0.0.1 in a process of its own: this benchmark program started anew with a flag that
// makes it the server. Its threads, buffers and processor time stay out of the measured process, and
// it shares none of that process's pages (a forked child would make every page the measured process
// writes first a copy-on-write fault, which the program never pays).
//
// The child calls serve_as_child() first, binds to a port of 127.0.0.1 and hands it over with
// announce_port(); it ends with the thread that started it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lv::bench {

class ChildServer {
public:
    // args: the flag and what follows it, as the child's main reads them.
    explicit ChildServer(std::vector<std::string> args) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        args.insert(args.begin(), self);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) std::abort();
        if (::read(ready[0], &port_, sizeof port_) != sizeof port_ || port_ <= 0) std::abort();
        ::close(ready[0]);
    }
    ~ChildServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// In the child: it dies with the thread that started it, and not at all when that is already gone.
inline bool serve_as_child() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return ::getppid() != 1;
}

inline bool announce_port(int port) { return ::write(STDOUT_FILENO, &port, sizeof port) == sizeof port; }

}  // namespace lv::bench
