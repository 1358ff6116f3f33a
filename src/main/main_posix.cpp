/*
 * Runs a callback on a POSIX thread with the requested stack size and blocks until it ends,
 * handing the callback and its argument over in a Work record on this frame.
 */
#include "src/main/main_platform.hpp"

#include <pthread.h>
#include <unistd.h>

namespace lv::app {
namespace {

struct Work {
    void (*work)(void*);
    void* arg;
};

}  // namespace

bool run_on_own_stack(std::size_t stack_bytes, void (*work)(void*), void* arg) {
    Work job{work, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* job = static_cast<Work*>(p);
            job->work(job->arg);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // The join keeps job, which lives on this frame, valid while the thread reads it.
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace lv::app
