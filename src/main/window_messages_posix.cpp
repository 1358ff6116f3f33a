#include <thread>

#include "src/main/startup.hpp"

namespace lv::app {
namespace {

// Here the guard is a socket, not a window, and it takes every hand-over of this user without a
// message filter: the stand-in finds a window at once and opens nothing.
class NoWindowMessages : public WindowMessages {
public:
    void* find_window(const std::u16string&, const std::u16string&) override { return this; }
    void allow_copydata(void*) override {}
    void sleep(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

WindowMessages& system_window_messages() {
    static NoWindowMessages calls;
    return calls;
}

}  // namespace lv::app
