#include "shell/instance_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/private_dir.hpp"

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

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point until) {
    return int(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
}

// Reads to the peer's end of writing, within a bound of time (for the whole read, so a peer that
// trickles cannot stretch it) and of size.
std::optional<std::string> read_to_end(int fd, int ms) {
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

// A hand-over being read: what has come so far, and when the peer's time is up.
struct Peer {
    int fd;
    Clock::time_point until;
    std::string text;
};

enum class Read { More, Whole, Refused };

// Takes what has arrived without waiting: Whole once the peer has ended its writing, Refused past
// the size bound or on a broken connection.
Read read_available(Peer& peer) {
    char buf[4096];
    while (true) {
        ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return Read::Whole;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Refused;
        }
        peer.text.append(buf, static_cast<size_t>(n));
        if (peer.text.size() > kMaxHandoverBytes) return Read::Refused;
    }
}

// A whole and well-formed hand-over is acknowledged, so that its launch may end at once.
std::optional<Handover> take(const Peer& peer) {
    auto h = decode_handover(peer.text);
    if (h) (void)::send(peer.fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    return h;
}

// Only this user's processes may hand over.
bool this_users(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Out of descriptors or memory, the waiting peers stay queued this long rather than spin the thread.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

struct InstanceGuard::Shared {
    explicit Shared(OnHandover f) : on_handover(std::move(f)) {}
    OnHandover on_handover;
};

namespace {

// The guard's one thread: it takes the connections and reads every hand-over in flight at once, each
// within its own bounds, so no peer, however slow or many, holds the window's thread, the next peer
// or a thread of its own. Ends when woken.
void serve(int listen_fd, int wake_fd, std::chrono::milliseconds within, const InstanceGuard::Shared& shared) {
    std::vector<Peer> peers;  // in the order they came
    std::optional<Clock::time_point> paused;
    std::vector<pollfd> watched;
    auto finish = [&](const Peer& peer, Read step) {
        std::optional<Handover> h;
        if (step == Read::Whole) h = take(peer);
        ::close(peer.fd);
        if (h && shared.on_handover) shared.on_handover(std::move(*h));
    };
    while (true) {
        const auto now = Clock::now();
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (peers[i].until > now) continue;
            ::close(peers[i].fd);
            peers.erase(peers.begin() + std::ptrdiff_t(i));
        }
        if (paused && *paused <= now) paused.reset();
        std::optional<Clock::time_point> next = paused;
        watched.assign({{wake_fd, POLLIN, 0}, {paused ? -1 : listen_fd, POLLIN, 0}});
        for (const Peer& p : peers) {
            watched.push_back({p.fd, POLLIN, 0});
            if (!next || p.until < *next) next = p.until;
        }
        if (::poll(watched.data(), watched.size(), next ? ms_until(*next) : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents) break;
        // The peers first: one that has finished is taken before a newcomer could push it out.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (!watched[2 + i].revents) continue;
            const Read step = read_available(peers[i]);
            if (step == Read::More) continue;
            Peer done = std::move(peers[i]);
            peers.erase(peers.begin() + std::ptrdiff_t(i));
            finish(done, step);
        }
        if (!watched[1].revents) continue;
        for (std::size_t taken = 0; taken < kMaxHandoverPeers; ++taken) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) paused = Clock::now() + kAcceptPause;
                break;
            }
            if (!this_users(fd)) {
                ::close(fd);
                continue;
            }
            Peer peer{fd, Clock::now() + within, {}};
            // A launch has mostly written all before it is taken: it is served at once.
            if (const Read step = read_available(peer); step != Read::More) {
                finish(peer, step);
                continue;
            }
            // Full: the peer that has waited longest makes room, so that a crowd of silent ones
            // cannot keep a real launch out.
            if (peers.size() >= kMaxHandoverPeers) {
                ::close(peers.front().fd);
                peers.erase(peers.begin());
            }
            peers.push_back(std::move(peer));
        }
    }
    for (const Peer& p : peers) ::close(p.fd);
}

}  // namespace

std::expected<std::filesystem::path, std::string> InstanceGuard::socket_dir() {
    // A runtime folder that others may enter (or another's) would let them listen in the socket's
    // place or block the lock: it is passed over for the fallback.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && check_private_dir(runtime))
        return std::filesystem::path(runtime);
    // A folder of our own in the shared temp folder, so nobody else can take the socket's place.
    // A TMPDIR that names no folder is an error here, not a throw that ends the start.
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    std::filesystem::path dir = temp / ("lumenvault-" + std::to_string(::getuid()));
    if (auto own = make_private_dir(dir); !own) return std::unexpected("guard folder " + own.error());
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
                                                                                 OnHandover on_handover,
                                                                                 std::chrono::milliseconds within) {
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
    const bool connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected && errno != ENOENT && errno != ECONNREFUSED) return std::unexpected(errno_text("guard connect"));
    // The arguments (a guest link) and the folder go only to an instance of this user's.
    if (connected && this_users(client.get())) {
        ::flock(lock.get(), LOCK_UN);
        write_all(client.get(), encode_handover(mine));
        ::shutdown(client.get(), SHUT_WR);
        // Wait for the running instance to take it, so the hand-over is not cut off by our exit.
        read_to_end(client.get(), int(kHandoverWait.count()));
        return std::unique_ptr<InstanceGuard>();
    }
    // Nobody listens, or another user does: the socket (left by a process that died, or not ours to
    // trust) is removed and its place taken.
    if (connected) ::close(client.release());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && connected)
        return std::unexpected("guard socket " + path.string() + " is another user's: " + std::strerror(errno));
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
    try {
        guard->thread_ = std::thread([listen = guard->listen_fd_, wake = guard->wake_read_, within, shared = guard->shared_] {
            serve(listen, wake, within, *shared);
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("guard thread: ") + e.what());
    }
    return guard;
}

std::optional<Handover> InstanceGuard::receive(int connection, std::chrono::milliseconds within) {
    Fd conn(connection);
    Peer peer{conn.get(), Clock::now() + within, {}};
    while (true) {
        if (const Read step = read_available(peer); step != Read::More)
            return step == Read::Whole ? take(peer) : std::nullopt;
        if (!wait_fd(conn.get(), POLLIN, ms_until(peer.until))) return std::nullopt;
    }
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
