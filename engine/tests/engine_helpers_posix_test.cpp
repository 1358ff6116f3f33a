// The engine's pure helpers and its socket calls on 127.0.0.1 (no fixed ports: unit tests run in parallel).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/src/engine.hpp"
#include "engine/src/sys/lines.hpp"
#include "engine/src/ports.hpp"
#include "engine/src/sockets.hpp"
#include "engine/src/tun/tun.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::engine {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 held for the test's lifetime.
class Listener {
public:
    explicit Listener(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port that was free a moment ago.
std::uint16_t free_port() {
    Listener l;
    return l.port();
}

TEST(SplitLines, BreaksAtLineFeedsAndKeepsALastUnendedLine) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r", {"a\r"}},
        {"\n", {""}},
        {"a\r\r\nb", {"a\r", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::split_lines(c.text), c.lines) << c.text;
}

TEST(CoreLogTail, LastFourNonBlankLinesInFileOrder) {
    struct Case {
        std::string log, tail;
    };
    const Case cases[] = {
        {"", ""},
        {"\n \n\t\n", ""},
        {"first\n\n   \nsecond\n", "first\nsecond"},
        {"1\n2\n3\n4\n5\n6", "3\n4\n5\n6"},
        {"  keeps its spaces  \r\n", "  keeps its spaces  "},
        {"a\n\u3000\nb\n", "a\nb"},  // an ideographic space is white space too
    };
    for (const auto& c : cases) EXPECT_EQ(core_log_tail(c.log), c.tail) << c.log;
}

TEST(BridgeLogTail, LastThreeLinesNewestFirstJoinedBySpaces) {
    struct Case {
        std::string log, tail;
    };
    const Case cases[] = {
        {"", ""},
        {"A\nB\nC\nD\n", "D C B"},
        {"A\nB\n\nD", "D  B"},
        {"only", "only"},
        {"x\r\ny\r\n", "y x"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge_log_tail(c.log), c.tail) << c.log;
}

// A file that cannot be read to its end reads as no file: set-up and a failed connect read their
// own files this way, and a throw there would end the program.
TEST(ReadUtf8File, EmptyWhenMissingUnreadableOrNotUtf8) {
    test::TempDir dir;
    std::ofstream(dir / "bad.log", std::ios::binary) << "ok\n\xff\xfe\n";
    std::ofstream(dir / "good.log", std::ios::binary) << "ядро\n";
    std::ofstream(dir / "empty.log", std::ios::binary);
    std::string big;
    while (big.size() < 100'000) big += "строка журнала ядра\n";
    std::ofstream(dir / "big.log", std::ios::binary) << big;
    std::filesystem::create_directories(dir / "folder.json" / "inside");
    struct Case {
        std::string what;
        std::filesystem::path path;
        std::string text;
    };
    const Case cases[] = {
        {"missing", dir / "missing.log", ""},
        {"not UTF-8", dir / "bad.log", ""},
        {"a folder where the file should be", dir / "folder.json", ""},
        // Opens, then every read fails with EIO, also for root.
        {"a read error after opening", "/proc/self/mem", ""},
        {"empty", dir / "empty.log", ""},
        {"text", dir / "good.log", "ядро\n"},
        {"longer than one read", dir / "big.log", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        EXPECT_NO_THROW(text = sys::read_utf8_file(c.path));
        EXPECT_EQ(text, c.text);
    }
}

TEST(ParseAdapterIndex, FirstLineTrimmedAsUnsignedDecimal) {
    struct Case {
        std::string answer;
        std::optional<std::uint32_t> index;
    };
    const Case cases[] = {
        {"17", 17},
        {"  17  ", 17},
        {"17\r\n", 17},
        {"17\r\n23", 17},
        {"+5", 5},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"\n17", std::nullopt},
        {"Get-NetAdapter : No MSFT_NetAdapter objects found", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_adapter_index(c.answer), c.index) << c.answer;
}

TEST(ServerAddresses, Ipv4KeptOnceInOrderIpv6Skipped) {
    const std::vector<ResolvedAddress> results = {
        {false, "::1"}, {true, "10.0.0.2"}, {true, "10.0.0.1"}, {true, "10.0.0.2"}, {false, "fe80::1"}};
    EXPECT_EQ(keep_ipv4_once(results), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

TEST(ServerAddresses, LiteralsAndLocalNamesResolveWithoutTheNetwork) {
    EXPECT_EQ(server_ipv4_addresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(server_ipv4_addresses("localhost"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(server_ipv4_addresses("::1").empty());
    EXPECT_TRUE(server_ipv4_addresses("").empty());
}

TEST(ProbePort, AnswersThePreferredPortWhenFreeElseAnother) {
    Listener taken;
    ASSERT_TRUE(taken.ok());
    const std::uint16_t other = probe_port(taken.port());
    EXPECT_NE(other, taken.port());
    EXPECT_NE(other, 0);
    EXPECT_TRUE(Listener(other).ok()) << "the port answered must be free";

    const std::uint16_t free = free_port();
    EXPECT_EQ(probe_port(free), free);
}

TEST(ProbePort, SystemPortAvoidsTheGivenOne) {
    const std::uint16_t avoid = free_port();
    for (int i = 0; i < 20; ++i) EXPECT_NE(system_port_except(avoid), avoid);
}

TEST(WaitForPort, SucceedsOnceSomethingListens) {
    Listener listening;
    ASSERT_TRUE(listening.ok());
    EXPECT_TRUE(wait_for_port(listening.port()));

    // A listener that opens a little later is still found.
    const std::uint16_t later = free_port();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(400ms);
        Listener l(later);
        opened = l.ok();
        std::this_thread::sleep_for(2s);
    });
    EXPECT_TRUE(wait_for_port(later));
    opener.join();
    EXPECT_TRUE(opened);
}

TEST(WaitForPort, GivesUpAtTheDeadline) {
    const std::uint16_t nobody = free_port();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_port(nobody, {}, 700ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 3s);
}

TEST(WaitForPort, GivesUpAtOnceWhenTheCoreHasEnded) {
    const std::uint16_t nobody = free_port();
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_port(nobody, [&] { return ++asked >= 2; }));
    EXPECT_EQ(asked, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace lv::engine
