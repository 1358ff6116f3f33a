// The package kept as it arrives, its digest computed on a thread beside the transfer: whatever the
// chunks, the reserve and the signature, it answers what the check over the whole package answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/bytes.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/package_receiver.hpp"

namespace lv::updater {
namespace {

using namespace lv::updater::test;

using lv::test::bytes;

// Shares one package, one key and both signatures among the suite's tests: SetUpTestSuite builds
// them once and TearDownTestSuite frees them, while key_ stays null if MinisignKey::make throws.
class Receiver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new lv::test::TempDir();
        // 3u << 20 is 3,145,728 bytes, more than every repeated chunk length below, so every feed
        // but the one-chunk feed splits it many times.
        package_ = new std::string(3u << 20, '\0');
        // Byte i is (i * 131 + 7) % 251, so byte 0 is 7 and byte 1 is 138, giving the same content
        // in every run.
        for (std::size_t i = 0; i < package_->size(); ++i) (*package_)[i] = static_cast<char>((i * 131 + 7) % 251);
        // GoogleTest reports a throw here as skipped tests: keep it and fail each test with it.
        try {
            key_ = new MinisignKey(MinisignKey::make(dir_->path() / "k"));
            // Indexed by the bool: signatures_[false] is the prehashed form and signatures_[true]
            // the legacy one, each signed over the whole package and kept as base64 text.
            for (bool legacy : {false, true}) signatures_[legacy] = base64(key_->sign(*package_, legacy));
        } catch (const std::exception& e) {
            setup_failure_ = e.what();
        }
    }
    // The ASSERT in SetUp ends each test before its body, so no test reaches the null key_ left by
    // a throw.
    void SetUp() override { ASSERT_TRUE(setup_failure_.empty()) << setup_failure_; }
    static void TearDownTestSuite() {
        delete key_;
        delete dir_;
        delete package_;
    }
    static inline lv::test::TempDir* dir_ = nullptr;
    static inline MinisignKey* key_ = nullptr;
    static inline std::string setup_failure_;
    static inline std::string* package_ = nullptr;
    static inline std::string signatures_[2];
};

// The whole-package check fixes the expected text for each received variant, then every feed must
// reach that same text, and a good package must come back from finish() byte for byte.
TEST_F(Receiver, AnswersAsTheWholeCheckWhateverTheChunksAndTheReserve) {
    const std::string& package = *package_;
    // Toggles bit 0x20 of one byte in a copy, so the length is unchanged and only the content
    // differs from what was signed.
    auto flipped = [&](std::size_t at) {
        std::string p = package;
        p[at] ^= 0x20;
        return p;
    };
    struct Case {
        const char* name;
        std::string received;
        std::string result;
    };
    const std::string failed = "The signature verification failed";
    const Case cases[] = {
        {"good", package, "ok"},
        {"first byte changed", flipped(0), failed},
        {"middle byte changed", flipped(package.size() / 2), failed},
        {"last byte changed", flipped(package.size() - 1), failed},
        {"truncated", package.substr(0, package.size() - 1), failed},
        {"a byte too many", package + "x", failed},
        {"nothing", "", failed},
    };
    struct Feed {
        const char* name;
        std::vector<std::size_t> lengths;  // repeated until the package is used up
        std::optional<std::size_t> reserve;
    };
    // The reserve is a hint the answer must not depend on: exact, absent, 1000 bytes far below the
    // size, or double it; the last feed's single chunk is longer than any received text.
    const Feed feeds[] = {
        {"16 KiB chunks, reserved", {16384}, package.size()},
        {"odd chunks, reserved", {1, 4095, 3, 100000, 2, 777777}, package.size()},
        {"odd chunks, nothing reserved", {1, 4095, 3, 100000, 2, 777777}, std::nullopt},
        {"reserved too little", {65536}, 1000},
        {"reserved too much", {300001}, package.size() * 2},
        {"one chunk", {package.size() + 1}, std::nullopt},
    };
    for (bool legacy : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, legacy ? "legacy" : "prehashed"));
            auto whole = verify_package_signature(bytes(c.received), signatures_[legacy], key_->pub_text());
            EXPECT_EQ(whole ? "ok" : whole.error().text, c.result);
            for (const auto& f : feeds) {
                PackageReceiver receiver(signatures_[legacy], key_->pub_text());
                if (f.reserve) receiver.reserve(*f.reserve);
                std::size_t at = 0;
                // Lengths cycle until the text is used up; for the odd feed on the good package
                // one cycle is 881,878 bytes, and three cycles plus five more pieces leave
                // 395,993, so the 777,777 piece is clipped to that. With no bytes received the
                // loop never runs and finish() gets nothing appended.
                for (std::size_t i = 0; at < c.received.size(); ++i) {
                    const std::size_t n = std::min(f.lengths[i % f.lengths.size()], c.received.size() - at);
                    receiver.append(bytes(std::string_view(c.received).substr(at, n)));
                    at += n;
                }
                auto r = receiver.finish();
                if (c.result == "ok") {
                    ASSERT_TRUE(r) << f.name << ": " << r.error().text;
                    EXPECT_EQ(std::string(r->begin(), r->end()), c.received) << f.name;
                } else {
                    ASSERT_FALSE(r) << f.name;
                    EXPECT_EQ(r.error().text, c.result) << f.name;
                }
            }
        }
    }
}

// A bad signature or key text passes append() and is reported only by finish(), after a whole
// package; 33 and 37 are the character codes of '!' and '%', and an empty key text fails with a
// different message.
TEST_F(Receiver, FailuresOfTheTextsComeOnlyAtTheEnd) {
    struct Case {
        std::string sig_text, pub_text, result;
    };
    const Case cases[] = {
        {signatures_[0], "!bad", "Invalid symbol 33, offset 0."},
        {"%%%%", key_->pub_text(), "Invalid symbol 37, offset 0."},
        {signatures_[0], "", "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        PackageReceiver receiver(c.sig_text, c.pub_text);
        receiver.append(bytes(*package_));
        auto r = receiver.finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.result);
    }
}

TEST_F(Receiver, DroppedUnfinishedWhileTheDigestRunsEndsAndLeavesOthersWhole) {
    // A failed download drops the receiver with bytes still to hash: the drop must end (its threads
    // stop without the rest), and a receiver working beside it still answers for its whole package.
    PackageReceiver beside(signatures_[0], key_->pub_text());
    beside.reserve(package_->size());
    // A packaged_task gives a future the test can wait on with a limit; each of the 20 rounds
    // drops a receiver holding a whole unfinished package, and never_fed is dropped with nothing
    // appended.
    std::packaged_task<void()> drops([] {
        for (int round = 0; round < 20; ++round) {
            PackageReceiver receiver(signatures_[0], key_->pub_text());
            receiver.reserve(package_->size());
            receiver.append(bytes(*package_));
        }
        PackageReceiver never_fed(signatures_[0], key_->pub_text());
    });
    auto dropped = drops.get_future();
    // Detached: a drop that hangs fails here instead of holding the test at its end.
    std::thread(std::move(drops)).detach();
    // Fed while the drops run on the other thread, so its digest works alongside theirs.
    beside.append(bytes(*package_));
    // Checked before finish(), so a hang while dropping is reported by this message rather than
    // mistaken for a failure of beside.
    ASSERT_EQ(dropped.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "a dropped receiver never ended";
    auto r = beside.finish();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, std::vector<std::uint8_t>(package_->begin(), package_->end()));
}

}  // namespace
}  // namespace lv::updater
