#include "engine/src/sys/log.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

namespace lv::sys {
namespace {

// Created on first use and never destroyed, so a line logged while the process ends still works.
std::atomic<LogTarget*> g_target{nullptr};

LogTarget& target() {
    static std::once_flag once;
    std::call_once(once, [] { g_target.store(new LogTarget(), std::memory_order_release); });
    return *g_target.load(std::memory_order_acquire);
}

// Serialises the appends themselves (the path's lock is never held over file work). Without it two
// lines may overwrite each other where an append is a seek to the end and then a write: the Windows
// C runtime's append mode, and Wine's append-only handles.
std::mutex g_append;

}  // namespace

std::optional<LogTarget::Guard> lock_log_target() { return target().lock_checked(); }

void set_log_target(std::filesystem::path path) {
    auto guard = lock_log_target();
    if (!guard) throw PoisonedLock();
    **guard = std::move(path);
}

void log_line(std::string_view text) {
    if (g_target.load(std::memory_order_acquire) == nullptr) return;
    std::filesystem::path path;
    {
        auto guard = lock_log_target();
        if (!guard) throw PoisonedLock();
        if (!**guard) return;
        path = ***guard;
    }
    // The line and its line feed in one write, so lines of two threads do not mix.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard append(g_append);
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) return;
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string loggable_name(std::string_view name) {
    constexpr std::string_view kReplacement = "\uFFFD";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += kReplacement;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // a C1 control in UTF-8
            out += kReplacement;
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace lv::sys
