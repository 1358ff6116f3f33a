#pragma once
// A mutex around a value that marks itself poisoned when an exception leaves a holder.
// A poisoned lock ends every later operation that takes it (the holder may have left the value
// half-changed), except where a caller asks for the check itself.
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace lv::sys {

class PoisonedLock : public std::runtime_error {
public:
    // The page shows this text unchanged (status, and the panicked job's message): never reword it.
    PoisonedLock() : std::runtime_error("PoisonError { .. }") {}
};

template <class T>
class Mutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Mutex* owner_;
        int exceptions_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits for the lock; throws PoisonedLock (after releasing it) when an earlier holder failed.
    Guard lock() {
        auto guard = lock_checked();
        if (!guard) throw PoisonedLock();
        return std::move(*guard);
    }

    // Waits for the lock; nothing when it is poisoned.
    std::optional<Guard> lock_checked() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    bool is_poisoned() const {
        std::lock_guard hold(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace lv::sys
