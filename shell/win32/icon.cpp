/*
 * Turns RGBA pixel rows into an owned Windows icon: the pixels are copied into a 32-bit top-down
 * DIB section in BGRA order and paired with a blank monochrome mask. It also loads the
 * executable's icon resource at a given size. Failures come back as text with the system error
 * code.
 */
#include "shell/win32/icon.hpp"

namespace lv::shell {

std::expected<OwnedIcon, std::string> icon_from_rgba(std::span<const unsigned char> rgba, int width, int height) {
    // Sides above 256, or a span that is not exactly width * height * 4 bytes, are refused; 16 x
    // 16 needs 1024 bytes.
    if (width <= 0 || height <= 0 || width > 256 || height > 256 ||
        rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        return std::unexpected(std::string("no image"));
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // top row first, as given
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!color || !bits) return std::unexpected("no bitmap: error " + std::to_string(::GetLastError()));
    auto* out = static_cast<unsigned char*>(bits);
    // The masks put red in bits 16-23, so red and blue swap in each pixel: RGBA bytes 10 20 30 40
    // become 30 20 10 40.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out[i] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i];
        out[i + 3] = rgba[i + 3];
    }
    // The alpha channel decides; the mask is only there because an icon needs one.
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
    // Taken before DeleteObject, which may change the last error.
    const DWORD code = ::GetLastError();
    ::DeleteObject(color);
    if (mask) ::DeleteObject(mask);
    if (!icon) return std::unexpected("no icon: error " + std::to_string(code));
    return OwnedIcon(icon);
}

OwnedIcon executable_icon(int size) {
    return OwnedIcon(static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

}  // namespace lv::shell
