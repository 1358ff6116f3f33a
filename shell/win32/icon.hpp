#pragma once
// Icons for the window and the tray: the executable's own, or one made from raw RGBA pixels.
#include <windows.h>

#include <expected>
#include <span>
#include <string>

namespace lv::shell {

// Owns an icon made or loaded for this process (not a shared system icon).
class OwnedIcon {
public:
    OwnedIcon() = default;
    explicit OwnedIcon(HICON icon) : icon_(icon) {}
    ~OwnedIcon() { reset(); }
    OwnedIcon(OwnedIcon&& other) noexcept : icon_(other.icon_) { other.icon_ = nullptr; }
    OwnedIcon& operator=(OwnedIcon&& other) noexcept {
        if (this != &other) {
            reset();
            icon_ = other.icon_;
            other.icon_ = nullptr;
        }
        return *this;
    }
    OwnedIcon(const OwnedIcon&) = delete;
    OwnedIcon& operator=(const OwnedIcon&) = delete;
    HICON get() const { return icon_; }
    explicit operator bool() const { return icon_ != nullptr; }

private:
    void reset() {
        if (icon_) ::DestroyIcon(icon_);
        icon_ = nullptr;
    }
    HICON icon_ = nullptr;
};

// The icon from rows of RGBA pixels, top row first, width * height * 4 bytes.
std::expected<OwnedIcon, std::string> icon_from_rgba(std::span<const unsigned char> rgba, int width, int height);

// The executable's icon (its icon resource 1) at this size in pixels; empty when it has none.
OwnedIcon executable_icon(int size);

}  // namespace lv::shell
