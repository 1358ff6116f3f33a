#pragma once

namespace lv::shell {

// The global script interface the shell installs in its page.
extern const char* const kPageScript;

// The attribute that marks the window's drag region.
inline constexpr const char* kDragRegionAttribute = "data-shell-drag-region";

}  // namespace lv::shell
