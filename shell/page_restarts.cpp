#include "shell/page_restarts.hpp"

namespace lv::shell {

PageRestarts::Step PageRestarts::on_lost(bool exiting, Clock::time_point now) {
    if (exiting || given_up_) return Step::Nothing;
    while (!recent_.empty() && now - recent_.front() >= within_) recent_.pop_front();
    if (int(recent_.size()) >= times_) {
        given_up_ = true;
        return Step::GiveUp;
    }
    recent_.push_back(now);
    return Step::Restart;
}

}  // namespace lv::shell
