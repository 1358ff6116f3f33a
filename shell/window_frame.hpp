#pragma once
// What a window without the system's frame shares under every front end: the page's ground, and
// which edge of the window a point lies on.
#include <cstdint>

namespace lv::shell {

// The page's own ground (#0a0e17): what a window and its view show before and under the page.
struct Rgb {
    std::uint8_t red, green, blue;
};
inline constexpr Rgb kPageGround{0x0a, 0x0e, 0x17};

enum class Edge { None, North, South, East, West, NorthWest, NorthEast, SouthWest, SouthEast };

// How far the resize borders reach in from each side of the window.
struct EdgeBorders {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The edge a point lies on, in the window's own coordinates (0,0 its top left corner); where two
// borders meet, the corner.
constexpr Edge edge_at(double x, double y, double width, double height, EdgeBorders borders) {
    const bool left = x < borders.left, right = x >= width - borders.right;
    const bool top = y < borders.top, bottom = y >= height - borders.bottom;
    if (top && left) return Edge::NorthWest;
    if (top && right) return Edge::NorthEast;
    if (bottom && left) return Edge::SouthWest;
    if (bottom && right) return Edge::SouthEast;
    if (top) return Edge::North;
    if (bottom) return Edge::South;
    if (left) return Edge::West;
    if (right) return Edge::East;
    return Edge::None;
}

}  // namespace lv::shell
