/*
 * Checks how many losses of the page's process lead to a restart: each case feeds a fresh
 * PageRestarts a list of losses, each with its time and whether the exit is already running, and
 * checks the step every loss returns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/page_restarts.hpp"

namespace lv::shell {
namespace {

using Step = PageRestarts::Step;
using std::chrono::seconds;

// A loss counts against the last minute, and one exactly 60 s old is no longer in it: in the third
// case the loss at 60 s finds only those at 30 and 40 s and restarts, while the one at 61 s is the
// fourth within the minute and gives up.
TEST(PageRestarts, ThreeWithinAMinuteThenGivenUpForGoodAndTheUserToldOnce) {
    struct Loss {
        int at_s;
        bool exiting;
        Step step;
    };
    struct Case {
        const char* what;
        std::vector<Loss> losses;
    } cases[] = {
        {"a fourth within the minute gives up, and nothing after",
         {{0, false, Step::Restart}, {10, false, Step::Restart}, {20, false, Step::Restart},
          {59, false, Step::GiveUp}, {59, false, Step::Nothing}, {500, false, Step::Nothing}}},
        {"older losses leave the minute and make room",
         {{0, false, Step::Restart}, {10, false, Step::Restart}, {20, false, Step::Restart},
          {60, false, Step::Restart}, {70, false, Step::Restart}, {80, false, Step::Restart},
          {81, false, Step::GiveUp}}},
        {"the window slides: the oldest leaves it at its minute",
         {{0, false, Step::Restart}, {30, false, Step::Restart}, {40, false, Step::Restart},
          {60, false, Step::Restart}, {61, false, Step::GiveUp}}},
        {"nothing while the exit runs, and it is not counted",
         {{0, true, Step::Nothing}, {1, true, Step::Nothing}, {2, true, Step::Nothing}, {3, true, Step::Nothing}}},
        {"the exit begun past the bound: no box",
         {{0, false, Step::Restart}, {1, false, Step::Restart}, {2, false, Step::Restart}, {3, true, Step::Nothing}}},
    };
    for (const auto& c : cases) {
        PageRestarts restarts;
        const auto start = PageRestarts::Clock::time_point{} + seconds(1000);
        int n = 0;
        for (const auto& loss : c.losses) {
            EXPECT_EQ(restarts.on_lost(loss.exiting, start + seconds(loss.at_s)), loss.step)
                << c.what << ", loss " << ++n << " at " << loss.at_s << " s";
        }
    }
}

}  // namespace
}  // namespace lv::shell
