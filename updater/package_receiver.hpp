#pragma once
// The package as it arrives: kept in one growing byte array, and its signature digest computed beside
// the transfer on a thread of its own, so that the transfer thread only copies each chunk and the
// digest is ready when the last byte is.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/error.hpp"
#include "updater/minisign.hpp"

namespace lv::updater {

class PackageReceiver {
public:
    PackageReceiver(std::string_view signature_text, std::string_view public_key_text);
    ~PackageReceiver();  // a download that failed: the digest thread stops without hashing the rest
    PackageReceiver(const PackageReceiver&) = delete;
    PackageReceiver& operator=(const PackageReceiver&) = delete;

    // Before the first chunk, on the transfer thread: room for the announced length.
    void reserve(std::size_t bytes);
    // On the transfer thread, in order: keeps the chunk and hands it to the digest.
    void append(std::span<const std::uint8_t> chunk);
    // After the last chunk: the package, once its signature has been checked over every byte of it;
    // otherwise what verify_package_signature answers for it.
    std::expected<std::vector<std::uint8_t>, UpdateError> finish();

private:
    void grow_to(std::size_t capacity);
    void digest_bytes();
    void stop_digest(bool abandon);
    void stop_populating();

    PackageSignatureCheck check_;
    std::vector<std::uint8_t> package_;

    // Shared with the digest thread. It reads [hashed_, published_) from base_ only, and the transfer
    // thread writes only past published_; storage that growth replaced stays in retired_ until the
    // digest thread has moved on to the new one.
    std::mutex mutex_;
    std::condition_variable more_;
    const std::uint8_t* base_ = nullptr;
    std::size_t published_ = 0;
    std::size_t hashed_ = 0;
    bool waiting_ = false;
    bool closing_ = false;  // hash what is published, then end
    bool abandon_ = false;  // end at once
    std::vector<std::vector<std::uint8_t>> retired_;
    std::thread digest_thread_;

    // Faults the reserved storage in ahead of the transfer thread, which would otherwise spend a good
    // part of its time on the system's zeroing of fresh pages.
    std::atomic<bool> stop_populating_{false};
    std::thread populate_thread_;
};

}  // namespace lv::updater
