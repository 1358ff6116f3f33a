// Who may drive the window: the inspector server's clients, read from the system's socket table.
#include <gtest/gtest.h>

#include "shell/gtk/automation.hpp"

namespace lv::shell {
namespace {

// Rows as /proc/net/tcp writes them: the server on 127.0.0.1:4000 (0FA0), a client of user 1000
// (rem 0FA0), its accepted end, a listener, and a closed client of another user.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kOwnClient =
    "   1: 0100007F:C350 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 20 4 30 10 -1\n";
constexpr const char* kServerEnd =
    "   2: 0100007F:0FA0 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 12 1 0 20 4 30 10 -1\n";
constexpr const char* kListener =
    "   0: 0100007F:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 10 1 0 100 0 0 10 0\n";
constexpr const char* kForeignClient =
    "   3: 0100007F:C351 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000 65534        0 13 1 0 20 4 30 10 -1\n";
constexpr const char* kForeignClosed =
    "   4: 0100007F:C352 0100007F:0FA0 06 00000000:00000000 00:00000000 00000000 65534        0 0 3 0 0 0 0 0 0\n";
constexpr const char* kForeignOtherPort =
    "   5: 0100007F:C353 0100007F:0FA1 01 00000000:00000000 00:00000000 00000000 65534        0 14 1 0 20 4 30 10 -1\n";
// A tcp6 row of a client of another user, to [::1]:4000.
constexpr const char* kForeignClient6 =
    "   0: 00000000000000000000000001000000:C354 00000000000000000000000001000000:0FA0 01 00000000:00000000 "
    "00:00000000 00000000 65534        0 15 1 0 20 4 30 10 -1\n";

TEST(Automation, OnlyClientsOfThisUserAreLetIn) {
    struct Case {
        std::string rows;
        bool foreign, seen;
    };
    const Case cases[] = {
        {std::string(kListener) + kOwnClient + kServerEnd, false, true},
        {std::string(kListener) + kOwnClient + kServerEnd + kForeignClient, true, true},
        {std::string(kListener) + kForeignClient + kOwnClient, true, false},
        {std::string(kListener) + kOwnClient + kForeignClosed + kForeignOtherPort, false, true},
        {kForeignClient6, true, false},
        {std::string(kListener) + kServerEnd, false, false},
    };
    for (const auto& c : cases) {
        bool seen = false;
        EXPECT_EQ(foreign_client_of(kHeading + c.rows, 4000, 1000, seen), c.foreign) << c.rows;
        if (!c.foreign) {
            EXPECT_EQ(seen, c.seen) << c.rows;
        }
    }
}

TEST(Automation, TheInspectorPortIsReadFromTheServerAddress) {
    EXPECT_EQ(inspector_port("127.0.0.1:4000"), 4000u);
    EXPECT_EQ(inspector_port("[::1]:65535"), 65535u);
    for (auto bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:40a", ":-1"})
        EXPECT_FALSE(inspector_port(bad)) << bad;
}

}  // namespace
}  // namespace lv::shell
