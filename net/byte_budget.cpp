#include "net/byte_budget.hpp"

namespace lv::net {

bool ByteBudget::take(std::uint64_t bytes) {
    std::uint64_t used = used_.load();
    do {
        if (bytes > total_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    std::uint64_t peak = peak_.load();
    while (used + bytes > peak && !peak_.compare_exchange_weak(peak, used + bytes)) {
    }
    return true;
}

BudgetHold::BudgetHold(BudgetHold&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

BudgetHold& BudgetHold::operator=(BudgetHold&& other) noexcept {
    if (this != &other) {
        if (budget_) budget_->give(held_);
        budget_ = std::move(other.budget_);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

BudgetHold::~BudgetHold() {
    if (budget_) budget_->give(held_);
}

bool BudgetHold::cover(std::uint64_t bytes) {
    if (!budget_ || bytes <= held_) return true;
    if (!budget_->take(bytes - held_)) return false;
    held_ = bytes;
    return true;
}

}  // namespace lv::net
