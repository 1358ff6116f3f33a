// The running instance's guard under a crowd of peers that connect and say nothing, and with no
// thread to be had: it goes on taking real hand-overs, on its one thread. And the guard between
// this user's processes and another user's.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/instance_guard.hpp"
#include "tests/support/no_threads.hpp"
#include "tests/support/stranger.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell {
namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The hand-overs the first instance has been given, on the guard's thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Handover> all;

    InstanceGuard::OnHandover sink() {
        return [this](Handover h) {
            std::lock_guard hold(mutex);
            all.push_back(std::move(h));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return all.size() >= n; });
    }
};

// A peer that connects and stays silent; -1 when it could not connect.
int silent_peer(const std::filesystem::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether the guard has closed its end: waits up to `ms` for it.
bool dropped(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// A listening socket at `path`; -1 when it cannot be had.
int listener(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// What comes on a connection to the other side's end (or a broken connection), within a bound.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

// A second launch in this process: it hands over and waits for the guard to take it.
bool hand_over(const std::filesystem::path& dir, const Handover& h) {
    auto second = InstanceGuard::acquire(dir, "app-sic", h, {});
    return second && !*second;
}

TEST(InstanceGuard, ACrowdOfSilentPeersCostsNoThreadsAndKeepsNoRealLaunchOut) {
    constexpr std::size_t kCrowd = 1500;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < kCrowd + 256) {
        if (files.rlim_max < kCrowd + 256) GTEST_SKIP() << "this host allows too few open files";
        files.rlim_cur = kCrowd + 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    lv::test::TempDir dir;
    Received received;
    const std::size_t before = thread_count();
    // Long enough that no peer's own time runs out while the test looks at who was dropped.
    auto first = InstanceGuard::acquire(dir.path(), "app-sic", {{"first"}, "/"}, received.sink(), std::chrono::minutes(2));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    const std::size_t with_guard = thread_count();
    EXPECT_EQ(with_guard, before + 1);

    std::vector<int> crowd;
    std::size_t most_threads = with_guard;
    for (std::size_t i = 0; i < kCrowd; ++i) {
        const int fd = silent_peer(dir.path() / "app-sic.sock");
        ASSERT_GE(fd, 0) << "peer " << i << ": " << std::strerror(errno);
        crowd.push_back(fd);
        if (i % 50 == 0) most_threads = std::max(most_threads, thread_count());
    }
    most_threads = std::max(most_threads, thread_count());
    EXPECT_EQ(most_threads, with_guard) << "the guard started threads for its peers";

    // Past the bound, the peer that has waited longest makes room: all but the last are dropped
    // long before their time is up, and the last still hang.
    const std::size_t held_from = kCrowd - kMaxHandoverPeers;
    for (std::size_t i = 0; i < held_from; ++i) ASSERT_TRUE(dropped(crowd[i], 30000)) << "peer " << i << " kept";
    for (std::size_t i = held_from; i < kCrowd; ++i) EXPECT_FALSE(dropped(crowd[i], 0)) << "peer " << i << " dropped";

    // A real launch gets through while they hang, and so does each of those that still wait.
    ASSERT_TRUE(hand_over(dir.path(), {{"prog", "--flag"}, "/work/dir"}));
    ASSERT_TRUE(received.wait_for(1));
    {
        std::lock_guard hold(received.mutex);
        EXPECT_EQ(received.all[0].args, (std::vector<std::string>{"prog", "--flag"}));
        EXPECT_EQ(received.all[0].cwd, "/work/dir");
    }
    // Unless it had written all before it was taken, it took the longest waiter's place.
    const std::size_t still_held = held_from + (dropped(crowd[held_from], 0) ? 1 : 0);
    const std::string text = encode_handover({{"late"}, "/"});
    for (std::size_t i = still_held; i < kCrowd; ++i) {
        ASSERT_EQ(::send(crowd[i], text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())) << "peer " << i;
        ::shutdown(crowd[i], SHUT_WR);
    }
    ASSERT_TRUE(received.wait_for(1 + kCrowd - still_held));
    for (std::size_t i = still_held; i < kCrowd; ++i) {
        char ack[3] = {};
        pollfd p{crowd[i], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        EXPECT_EQ(::recv(crowd[i], ack, 2, MSG_WAITALL), 2);
        EXPECT_STREQ(ack, "ok") << "peer " << i;
    }
    EXPECT_EQ(thread_count(), with_guard);
    for (int fd : crowd) ::close(fd);
}

// Each peer's whole hand-over is bounded on the guard's thread as it is by receive: a peer that says
// nothing, one that trickles and one that sends too much are each dropped, and none is taken.
TEST(InstanceGuard, APeerPastItsBoundsIsDroppedOnTheGuardsThread) {
    lv::test::TempDir dir;
    Received received;
    auto first = InstanceGuard::acquire(dir.path(), "app-sic", {}, received.sink(), std::chrono::milliseconds(200));
    ASSERT_TRUE(first && *first);
    struct Case {
        const char* name;
        std::string each_round;  // sent until the guard drops the peer
    } cases[] = {
        {"silent", ""},
        {"trickling", "{"},
        {"over-long", std::string(kMaxHandoverBytes / 4, 'a')},
    };
    for (const auto& c : cases) {
        const int peer = silent_peer(dir.path() / "app-sic.sock");
        ASSERT_GE(peer, 0) << c.name;
        bool gone = false;
        for (int round = 0; round < 400 && !gone; ++round) {
            if (!c.each_round.empty() && ::send(peer, c.each_round.data(), c.each_round.size(), MSG_NOSIGNAL) < 0) break;
            gone = dropped(peer, 50);
        }
        EXPECT_TRUE(gone || dropped(peer, 0)) << c.name;
        ::close(peer);
    }
    std::lock_guard hold(received.mutex);
    EXPECT_TRUE(received.all.empty());
}

// Another user is played by nobody (the tests run as root). Where the socket's folder lets it listen
// in the guard's place, a launch tells it nothing (a guest link, the folder it was started in) and
// becomes the first instance itself.
TEST(InstanceGuard, ALaunchHandsNothingToAnotherUsersListenerAndTakesItsPlace) {
    lv::test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const auto socket = dir.path() / "app-sic.sock";
    lv::test::Stranger nobody([&](lv::test::Stranger& self) {
        const int fd = listener(socket);
        self.say(fd >= 0 ? "listening" : "no socket");
        const int conn = ::accept(fd, nullptr, nullptr);
        self.say("got: " + read_all(conn));
    });
    ASSERT_EQ(nobody.hear(), "listening");
    Received first;
    const Handover mine{{"prog", "lumenvault://guest/secret"}, "/home/me/work"};
    auto guard = InstanceGuard::acquire(dir.path(), "app-sic", mine, first.sink());
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(nobody.hear(), "got: ") << "the launch's arguments reached another user";
    ASSERT_TRUE(*guard) << "the launch ended as if handed over";
    // The place is this user's now: a later launch hands over to this instance.
    ASSERT_TRUE(hand_over(dir.path(), mine));
    ASSERT_TRUE(first.wait_for(1));
    std::lock_guard hold(first.mutex);
    EXPECT_EQ(first.all[0].args, mine.args);
}

// The other way: another user's hand-over is neither taken nor acknowledged. The launch of this
// user's that follows it is the first and only one the instance gets.
TEST(InstanceGuard, TheRunningInstanceTakesNoHandoverFromAnotherUser) {
    using std::filesystem::perms;
    lv::test::TempDir dir;
    std::filesystem::permissions(dir.path(), perms::owner_all | perms::group_exec | perms::others_exec);
    const auto socket = dir.path() / "app-sic.sock";
    lv::test::Stranger nobody([&](lv::test::Stranger& self) {
        if (self.hear() != "go") return;
        const int fd = silent_peer(socket);
        if (fd < 0) return self.say(std::string("cannot connect: ") + std::strerror(errno));
        const std::string text = encode_handover({{"prog", "--from-nobody"}, "/"});
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        self.say("answer: " + read_all(fd));
    });
    Received first;
    auto guard = InstanceGuard::acquire(dir.path(), "app-sic", {}, first.sink());
    ASSERT_TRUE(guard && *guard);
    std::filesystem::permissions(socket, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::add);
    nobody.say("go");
    EXPECT_EQ(nobody.hear(), "answer: ");
    const Handover mine{{"prog", "--mine"}, "/home/me"};
    ASSERT_TRUE(hand_over(dir.path(), mine));
    ASSERT_TRUE(first.wait_for(1));
    std::lock_guard hold(first.mutex);
    ASSERT_EQ(first.all.size(), 1u);
    EXPECT_EQ(first.all[0].args, mine.args);
}

// Not in the sanitizer build: its shadow memory needs an unbounded address space, and a test
// that is there only to be skipped would be counted as not run.
#if !defined(__SANITIZE_ADDRESS__)
TEST(InstanceGuard, NoThreadToBeHadEndsNeitherTheGuardNorTheProgram) {
    lv::test::TempDir dir;
    // A child of its own, which then has no thread to be had.
    enum Exit { kServed = 0, kNoGuard = 10, kNoHandover, kGuardStarted, kCannotBound = 77 };
    const pid_t child = ::fork();
    if (child == 0) {
        Received received;
        auto first = InstanceGuard::acquire(dir.path(), "app-sic", {}, received.sink(), std::chrono::minutes(2));
        if (!first || !*first) ::_exit(kNoGuard);
        if (!lv::test::use_up_threads()) ::_exit(kCannotBound);
        std::vector<int> crowd;
        for (int i = 0; i < 100; ++i) crowd.push_back(silent_peer(dir.path() / "app-sic.sock"));
        if (!hand_over(dir.path(), {{"prog"}, "/"}) || !received.wait_for(1)) ::_exit(kNoHandover);
        // A guard whose thread cannot start is an error to report, not the program's end.
        if (auto other = InstanceGuard::acquire(dir.path(), "other-sic", {}, {}); other) ::_exit(kGuardStarted);
        ::_exit(kServed);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kServed);
}
#endif

}  // namespace
}  // namespace lv::shell
