#pragma once
// How often a front end brings the page back after its web process (or the whole view) was lost: a
// page that keeps dying, say on an image that eats its memory, is not made again for ever. Past
// the bound the page is given up for the run and the user is told once; once the exit has begun
// nothing is made again. One per view, on the window's thread.
#include <chrono>
#include <deque>
#include <string_view>

namespace lv::shell {

// What the user is told past the bound, by a box of the system's: the window cannot show the page
// any more, the tray still works.
inline constexpr std::string_view kPageGivenUp =
    "Окно приложения не удалось восстановить: его страница несколько раз подряд завершилась с ошибкой. "
    "Подключение и значок в трее продолжают работать; чтобы вернуть окно, выберите в трее «Выход» и "
    "запустите программу снова.";

class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Restart, GiveUp, Nothing };

    explicit PageRestarts(int times = 3, Clock::duration within = std::chrono::seconds(60))
        : times_(times), within_(within) {}

    // What to do about one more loss at `now`: Restart (counted), GiveUp (once, the user is told),
    // or Nothing (the exit runs, or the page was given up already).
    Step on_lost(bool exiting, Clock::time_point now = Clock::now());

private:
    int times_;
    Clock::duration within_;
    std::deque<Clock::time_point> recent_;  // the restarts within the last `within_`
    bool given_up_ = false;
};

}  // namespace lv::shell
