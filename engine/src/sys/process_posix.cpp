// POSIX child processes: posix_spawn, which in glibc reports a failed exec as an error of its own
// (through a close-on-exec channel) instead of a child that exits with 127.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"

extern char** environ;

namespace lv::sys {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }
std::string path_arg(const std::filesystem::path& path) { return path.native(); }
bool path_is_unicode(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

void FileHandle::close() {
    if (native_ != kInvalid) {
        ::close(static_cast<int>(native_));
        native_ = kInvalid;
    }
}

namespace {

std::string os_error(int code) { return std::strerror(code); }

// The folder of the running executable.
std::filesystem::path exe_dir() {
    auto exe = current_exe();
    return exe ? exe->parent_path() : std::filesystem::path();
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    std::map<std::string, std::size_t> index;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        index[entry.substr(0, eq)] = env.size();
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) {
        std::string entry = name + "=" + value;
        if (auto it = index.find(name); it != index.end()) {
            env[it->second] = std::move(entry);
        } else {
            index[name] = env.size();
            env.push_back(std::move(entry));
        }
    }
    return env;
}

class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttr {
public:
    SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }
    bool ok() const { return ok_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// The process groups of the children that end with the program, by id (each child leads its own:
// pgid = pid), with whether the leader has ended. An ended leader is not reaped while anything else
// is in its group: a process not yet waited for keeps its pid, and so its group's id, from being
// handed to another, so the program's end can kill the group, and with it what a tool left running
// in the background, and never reach a stranger. The leader is reaped, and its group dropped, once
// nothing else is in it.
// Never destroyed: a detached thread may still start or wait for a child while the process ends.
struct OwnedChildren {
    std::mutex mutex;
    std::map<pid_t, bool> groups;  // pgid -> the leader has ended (its exit code already answered)
    bool ended = false;
};

OwnedChildren& owned_children() {
    static auto* owned = new OwnedChildren();
    return *owned;
}

// Whether the process has ended and waits to be reaped (the state letter of /proc/<pid>/stat).
bool ended_unreaped(long pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // gone already
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    return !close || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X';
}

// Whether a process other than its leader still runs in the group; one that has ended needs no end,
// and a parent that never reaps it (an init that reaps no orphans) must not keep the group for good.
// Linux lists the processes in /proc; a member can only be of this session, whose groups getpgid
// answers. Without /proc it answers no, so no leader is kept unreaped for good.
bool others_in_group(pid_t pgid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == pgid) continue;
        if (::getpgid(static_cast<pid_t>(pid)) == pgid && !ended_unreaped(pid)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Reaps a child known to have ended: the wait returns at once.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reaps each ended leader whose group has nothing else left in it, and drops that group.
void release_empty_groups(OwnedChildren& owned) {
    std::erase_if(owned.groups, [](const auto& group) {
        if (!group.second || others_in_group(group.first)) return false;
        reap(group.first);
        return true;
    });
}

}  // namespace

std::expected<std::filesystem::path, std::string> current_exe() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return exe;
}

void end_children() {
    auto& owned = owned_children();
    std::lock_guard lock(owned.mutex);
    owned.ended = true;
    for (const auto& [pgid, leader_ended] : owned.groups) {
        ::kill(-pgid, SIGKILL);                  // the child's group: what it started goes with it
        if (!leader_ended) ::kill(pgid, SIGKILL);  // and the child itself, had it left its group
    }
}

void end_process(int code) {
    end_children();
    ::_exit(code);
}

std::filesystem::path find_program(std::string_view program) {
    if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);
    // Never PATH: a host's own `route` or `reg` must not be touched.
    std::filesystem::path dir;
    if (const char* override_dir = std::getenv("LV_WINSIM_DIR"); override_dir && *override_dir) {
        dir = override_dir;
    } else {
        dir = exe_dir() / "winsim";
    }
    return dir / std::filesystem::path(program);
}

Stdio log_stdio(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Stdio::null();
    return Stdio::to_file(FileHandle(fd));
}

std::expected<ChildProcess, std::string> start_child(const Command& command, ChildLifetime lifetime) {
    std::error_code ec;
    std::filesystem::path program = find_program(command.program);
    if (program.is_relative()) program = std::filesystem::absolute(program, ec);
    if (ec) return std::unexpected(ec.message());

    SpawnActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) return std::unexpected(os_error(ENOMEM));

    // Parent ends of pipes, and the child's ends, which are closed here once the child has them.
    FileHandle parent_ends[3];
    FileHandle child_ends[3];
    const Stdio* streams[3] = {&command.stdin_stream, &command.stdout_stream, &command.stderr_stream};
    for (int target = 0; target < 3; ++target) {
        const Stdio& s = *streams[target];
        int rc = 0;
        switch (s.kind) {
            case Stdio::Kind::Inherit:
                break;
            case Stdio::Kind::Null:
                rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                      target == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Kind::Pipe: {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
                // stdin: the child reads fds[0]; output: the child writes fds[1].
                const bool input = target == 0;
                child_ends[target] = FileHandle(input ? fds[0] : fds[1]);
                parent_ends[target] = FileHandle(input ? fds[1] : fds[0]);
                rc = posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(child_ends[target].native()),
                                                      target);
                break;
            }
            case Stdio::Kind::File:
                if (!s.file || !s.file->valid()) {
                    rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                          target == 0 ? O_RDONLY : O_WRONLY, 0);
                } else {
                    rc = posix_spawn_file_actions_adddup2(actions.get(), static_cast<int>(s.file->native()), target);
                }
                break;
        }
        if (rc != 0) return std::unexpected(os_error(rc));
    }
    if (command.working_dir) {
        if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str()); rc != 0)
            return std::unexpected(os_error(rc));
    }
    // Nothing of ours but the three standard streams reaches the child.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0)
        return std::unexpected(os_error(rc));

    // The child starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const bool tied = lifetime == ChildLifetime::EndsWithProgram;
    // A group of its own (the child is its leader: pgid = pid): the program's end kills a tool's
    // whole, and a signal to the program's own group (a terminal's Ctrl-C) never reaches the core or
    // the bridge, which only the engine ends.
    if (lifetime != ChildLifetime::RunsOn) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(attr.get(), 0);
    }
    posix_spawnattr_setflags(attr.get(), flags);

    std::vector<std::string> argv_text;
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(command.env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    {
        // Held over the start, so the program's end cannot fall between the start and the record.
        auto& owned = owned_children();
        std::unique_lock lock(owned.mutex, std::defer_lock);
        if (tied) {
            lock.lock();
            if (owned.ended) return std::unexpected(std::string("the program is ending"));
            // What is left of earlier tools goes first: a group that has emptied since holds no zombie.
            release_empty_groups(owned);
        }
        const int rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
        if (rc != 0) return std::unexpected(os_error(rc));
        if (tied) owned.groups[pid] = false;
    }

    ChildProcess child;
    child.pid_ = static_cast<std::uint32_t>(pid);
    child.stdout_pipe_ = std::move(parent_ends[1]);
    child.stderr_pipe_ = std::move(parent_ends[2]);
    return child;
}

void ChildProcess::release() {
    stdout_pipe_.close();
    stderr_pipe_.close();
    pid_ = 0;
    exit_code_.reset();
}

void reap_when_ended(ChildProcess child) {
    // A waiter of its own on exactly this pid: SIGCHLD ignored or waitpid(-1) would also take the exit
    // codes of the core and the tools, which their own callers wait for.
    try {
        std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: this one child then stays a zombie once it ends, until the program exits.
    }
}

std::expected<void, std::string> ChildProcess::kill() {
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    // A waited-for pid may already name another process: never signal it.
    if (exit_code_) return {};
    if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return std::unexpected(os_error(errno));
    return {};
}

namespace {

// The exit code of an ended child as waitid reports it.
std::uint32_t exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128u + static_cast<std::uint32_t>(info.si_status);
    return 255;
}

// The child's exit code if it has ended, nothing while it runs, or the error. An ended child is
// reaped in the same step unless it leads a group of the program's with something still in it, which
// its pid keeps from being handed out again until the group is empty (`release_empty_groups`).
std::expected<std::optional<std::uint32_t>, std::string> take_end(pid_t pid) {
    auto& owned = owned_children();
    std::lock_guard lock(owned.mutex);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    if (info.si_pid == 0) return std::optional<std::uint32_t>();
    const std::uint32_t code = exit_code_of(info);
    const auto group = owned.groups.find(pid);
    if (group != owned.groups.end()) {
        group->second = true;
        if (others_in_group(pid)) return code;
        owned.groups.erase(group);
    }
    reap(pid);
    return code;
}

}  // namespace

std::expected<std::uint32_t, std::string> ChildProcess::wait() {
    if (exit_code_) return *exit_code_;
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    const auto pid = static_cast<pid_t>(pid_);
    for (;;) {
        // Waits for the end without reaping it (no lock is held over the wait: a hung tool must not
        // hold up the program's end); the reaping follows under the lock.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        auto code = take_end(pid);
        if (!code) return std::unexpected(code.error());
        if (*code) {
            exit_code_ = **code;
            return *exit_code_;
        }
    }
}

std::expected<std::optional<std::uint32_t>, std::string> ChildProcess::try_wait() {
    if (exit_code_) return exit_code_;
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    auto code = take_end(static_cast<pid_t>(pid_));
    if (!code) return std::unexpected(code.error());
    if (!*code) return std::optional<std::uint32_t>();
    exit_code_ = **code;
    return exit_code_;
}

std::expected<std::pair<std::string, std::string>, std::string> ChildProcess::read_pipes() {
    std::string out, err;
    FileHandle* pipes[2] = {&stdout_pipe_, &stderr_pipe_};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        int map[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (!pipes[i]->valid()) continue;
            fds[n] = {static_cast<int>(pipes[i]->native()), POLLIN, 0};
            map[n++] = i;
        }
        if (n == 0) break;
        const int ready = ::poll(fds, n, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (fds[k].revents == 0) continue;
            const int i = map[k];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipes[i]->close();  // end of output (or a broken pipe): this one is done
            }
        }
    }
    return std::pair{std::move(out), std::move(err)};
}

}  // namespace lv::sys
