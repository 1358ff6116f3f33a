#include "shell/instance_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lv::shell {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

bool wait_fd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads to the peer's end of writing, within a bound of time (for the whole read, so a peer that
// trickles cannot stretch it) and of size.
std::optional<std::string> read_to_end(int fd, int ms) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    std::string out;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || !wait_fd(fd, POLLIN, int(left))) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxHandoverBytes) return std::nullopt;
    }
}

// Takes one waiting connection of this user's; -1 when none.
int accept_peer(int listen_fd) {
    Fd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) return -1;
    // Only this user's processes may hand over.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return -1;
    return conn.release();
}

}  // namespace

struct InstanceGuard::Shared {
    explicit Shared(OnHandover f) : on_handover(std::move(f)) {}
    OnHandover on_handover;
};

std::expected<std::filesystem::path, std::string> InstanceGuard::socket_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st{};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(runtime);
    }
    // A folder of our own in the shared temp folder: made 0700, and refused unless it is ours and
    // not a link, so nobody else can take the socket's place.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lumenvault-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("guard folder"));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("guard folder"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::unexpected("guard folder " + dir.string() + " is not this user's own");
    return dir;
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(std::string_view identifier,
                                                                                 const Handover& mine,
                                                                                 OnHandover on_handover) {
    auto dir = socket_dir();
    if (!dir) return std::unexpected(dir.error());
    return acquire(*dir, std::string(identifier) + std::string(kGuardNameSuffix), mine, std::move(on_handover));
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(const std::filesystem::path& dir,
                                                                                 std::string_view name,
                                                                                 const Handover& mine,
                                                                                 OnHandover on_handover) {
    std::filesystem::path path = dir / (std::string(name) + ".sock");
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return std::unexpected("guard socket path too long: " + path.string());

    // Two launches at the same moment: the lock makes one of them decide first.
    std::filesystem::path lock_path = dir / (std::string(name) + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return std::unexpected(errno_text("guard lock"));
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::unexpected(errno_text("guard lock"));

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return std::unexpected(errno_text("guard socket"));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::flock(lock.get(), LOCK_UN);
        write_all(client.get(), encode_handover(mine));
        ::shutdown(client.get(), SHUT_WR);
        // Wait for the running instance to take it, so the hand-over is not cut off by our exit.
        read_to_end(client.get(), int(kHandoverWait.count()));
        return std::unique_ptr<InstanceGuard>();
    }
    // Nobody listens: a socket left by a process that died is removed and taken over.
    if (errno != ENOENT && errno != ECONNREFUSED) return std::unexpected(errno_text("guard connect"));
    ::unlink(path.c_str());
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0) return std::unexpected(errno_text("guard socket"));
    mode_t old = ::umask(077);
    int bound = ::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return std::unexpected(errno_text("guard bind"));
    if (::listen(server.get(), 8) != 0) return std::unexpected(errno_text("guard listen"));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(errno_text("guard pipe"));

    std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
    guard->shared_ = std::make_shared<Shared>(std::move(on_handover));
    guard->listen_fd_ = server.release();
    guard->wake_read_ = wake[0];
    guard->wake_write_ = wake[1];
    guard->path_ = path;
    // The guard's own thread takes the connections; each hand-over is read on a thread of its own,
    // within the bounds, so a slow or stuck peer holds neither the window's thread nor the next peer.
    guard->thread_ = std::thread([listen = guard->listen_fd_, wake = guard->wake_read_, shared = guard->shared_] {
        while (true) {
            pollfd p[2] = {{listen, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!p[0].revents) continue;
            int conn = accept_peer(listen);
            if (conn < 0) continue;
            std::thread([conn, shared] {
                auto h = receive(conn);
                if (h && shared->on_handover) shared->on_handover(std::move(*h));
            }).detach();
        }
    });
    return guard;
}

std::optional<Handover> InstanceGuard::receive(int connection, std::chrono::milliseconds within) {
    Fd conn(connection);
    auto text = read_to_end(conn.get(), int(within.count()));
    if (!text) return std::nullopt;
    auto h = decode_handover(*text);
    if (h) write_all(conn.get(), "ok");
    return h;
}

// The socket goes with the guard; a later launch then becomes the first instance.
InstanceGuard::~InstanceGuard() {
    if (thread_.joinable()) {
        (void)!::write(wake_write_, "x", 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_read_, wake_write_})
        if (fd >= 0) ::close(fd);
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace lv::shell
