#include "updater/package_receiver.hpp"

#include <algorithm>
#include <system_error>

#include "engine/src/sys/heap.hpp"

namespace lv::updater {

namespace {

// The digest thread is woken for this much at least: a wake-up per chunk would cost the transfer
// thread a system call each time.
constexpr std::size_t kWakeBytes = 256u << 10;
// And it hashes at most this much between looks at its flags, so that a failed download ends soon.
constexpr std::size_t kSliceBytes = 4u << 20;
// Storage is faulted in ahead only for a package this large, a slice at a time, so that a failed
// download need not wait for the rest.
constexpr std::size_t kPopulateFrom = 4u << 20;
constexpr std::size_t kPopulateSlice = 8u << 20;

}  // namespace

PackageReceiver::PackageReceiver(std::string_view signature_text, std::string_view public_key_text)
    : check_(signature_text, public_key_text) {
    if (!check_.digests()) return;
    try {
        digest_thread_ = std::thread([this] { digest_bytes(); });
    } catch (const std::system_error&) {
        // No thread to be had: the transfer thread hashes each chunk itself.
    }
}

PackageReceiver::~PackageReceiver() {
    stop_populating();
    stop_digest(true);
}

void PackageReceiver::stop_populating() {
    if (!populate_thread_.joinable()) return;
    stop_populating_ = true;
    populate_thread_.join();
}

void PackageReceiver::stop_digest(bool abandon) {
    if (!digest_thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        (abandon ? abandon_ : closing_) = true;
    }
    more_.notify_one();
    digest_thread_.join();
}

void PackageReceiver::grow_to(std::size_t capacity) {
    // More than was announced is arriving: the storage being faulted in is about to be replaced.
    stop_populating();
    if (!digest_thread_.joinable()) {
        package_.reserve(capacity);
        return;
    }
    // The digest thread may be reading the present storage: it is kept, not freed, by the move.
    std::vector<std::uint8_t> bigger;
    bigger.reserve(capacity);
    bigger.assign(package_.begin(), package_.end());
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(package_));
    package_ = std::move(bigger);
    base_ = package_.data();
}

void PackageReceiver::reserve(std::size_t bytes) {
    if (bytes <= package_.capacity()) return;
    grow_to(bytes);
    sys::prefer_large_pages(package_.data(), package_.capacity());
    if (bytes < kPopulateFrom || populate_thread_.joinable()) return;
    stop_populating_ = false;
    try {
        populate_thread_ = std::thread([this, data = package_.data(), size = package_.capacity()] {
            // This storage stays until the thread has ended: growth stops it first.
            for (std::size_t at = 0; at < size && !stop_populating_; at += kPopulateSlice)
                sys::populate_pages(data + at, std::min(kPopulateSlice, size - at));
        });
    } catch (const std::system_error&) {
        // Without it the pages fault in as they are written.
    }
}

void PackageReceiver::append(std::span<const std::uint8_t> chunk) {
    const std::size_t kept = package_.size();
    if (!digest_thread_.joinable()) {
        package_.insert(package_.end(), chunk.begin(), chunk.end());
        check_.add(std::span<const std::uint8_t>(package_.data() + kept, chunk.size()));
        return;
    }
    if (kept + chunk.size() > package_.capacity()) grow_to(std::max(kept + chunk.size(), 2 * package_.capacity()));
    package_.insert(package_.end(), chunk.begin(), chunk.end());
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        base_ = package_.data();
        published_ = package_.size();
        wake = waiting_ && published_ - hashed_ >= kWakeBytes;
    }
    if (wake) more_.notify_one();
}

void PackageReceiver::digest_bytes() {
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        more_.wait(lock, [&] { return abandon_ || closing_ || published_ - hashed_ >= kWakeBytes; });
        waiting_ = false;
        if (abandon_) return;
        if (published_ == hashed_) {
            if (closing_) return;
            continue;
        }
        const std::uint8_t* from = base_ + hashed_;
        const std::size_t n = std::min(published_ - hashed_, kSliceBytes);
        // Reading from the present storage from now on: the replaced ones can go.
        auto done = std::move(retired_);
        retired_.clear();
        lock.unlock();
        done.clear();
        check_.add(std::span<const std::uint8_t>(from, n));
        lock.lock();
        hashed_ += n;
    }
}

std::expected<std::vector<std::uint8_t>, UpdateError> PackageReceiver::finish() {
    // The digest thread hashes the rest of what was published, which is every byte, and ends.
    stop_populating();
    stop_digest(false);
    retired_.clear();
    if (auto ok = check_.finish(package_); !ok) {
        package_ = {};
        return std::unexpected(ok.error());
    }
    return std::move(package_);
}

}  // namespace lv::updater
