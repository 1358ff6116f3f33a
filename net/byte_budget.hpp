#pragma once
// A bound on the bytes that exchanges and their callers hold at once (Limits::budget).
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace lv::net {

// Bytes that many exchanges and their callers together may hold. Each holder takes its share
// through a BudgetHold as its data grows and gives it all back when the hold is dropped.
class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t total) : total_(total) {}
    std::uint64_t total() const { return total_; }
    std::uint64_t in_use() const { return used_.load(); }
    std::uint64_t peak() const { return peak_.load(); }  // the most ever held at once

private:
    friend class BudgetHold;
    bool take(std::uint64_t bytes);
    void give(std::uint64_t bytes) { used_ -= bytes; }

    const std::uint64_t total_;
    std::atomic<std::uint64_t> used_{0};
    std::atomic<std::uint64_t> peak_{0};
};

class BudgetHold {
public:
    BudgetHold() = default;
    explicit BudgetHold(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
    BudgetHold(BudgetHold&& other) noexcept;
    BudgetHold& operator=(BudgetHold&& other) noexcept;
    ~BudgetHold();

    // Grows the hold to at least `bytes`; false, and nothing taken, when the budget has not that much
    // left. Without a budget, always true.
    bool cover(std::uint64_t bytes);
    std::uint64_t held() const { return held_; }

private:
    std::shared_ptr<ByteBudget> budget_;
    std::uint64_t held_ = 0;
};

}  // namespace lv::net
